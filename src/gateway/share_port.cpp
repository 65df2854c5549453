#include "share_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text.h"

namespace koru::gateway {
namespace {

// A crowd that connects at once is taken (and the clients beyond the limit closed) within one
// round of the loop, instead of waiting for its SYNs to be sent again, second after second.
// The kernel caps this at net.core.somaxconn.
constexpr int kListenBacklog = SOMAXCONN;
// Refused clients are journalled one line at a time at most this often; the others are
// counted into the next line.
constexpr auto kRefusalLineEvery = std::chrono::seconds(10);
// A client that has caught up keeps this much of its buffer; more goes back to the system.
constexpr size_t kKeptBuffer = size_t(64) << 10;
constexpr size_t kFirstBuffer = size_t(16) << 10;

size_t PageRounded(size_t n) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

// "127.0.0.1:40000" (an IPv4 client of a dual-stack port too), "[::1]:40000".
std::string PeerName(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
      return Format("%s:%d", text, ntohs(a.sin6_port));
    }
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    return Format("[%s]:%d", text, ntohs(a.sin6_port));
  }
  const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return Format("%s:%d", text, ntohs(a.sin_port));
}

}  // namespace

bool OutBuffer::Append(std::string_view bytes, size_t bound) {
  if (bytes.empty()) return true;
  if (size_ + bytes.size() > bound) return false;
  if (size_ + bytes.size() > capacity_ && !Grow(size_ + bytes.size(), bound)) return false;
  const size_t tail = (head_ + size_) % capacity_;
  const size_t first = std::min(bytes.size(), capacity_ - tail);
  std::memcpy(data_ + tail, bytes.data(), first);
  std::memcpy(data_, bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
  return true;
}

int OutBuffer::Pieces(iovec out[2]) const {
  if (size_ == 0) return 0;
  const size_t first = std::min(size_, capacity_ - head_);
  out[0] = {data_ + head_, first};
  if (first == size_) return 1;
  out[1] = {data_, size_ - first};
  return 2;
}

void OutBuffer::Consume(size_t n) {
  n = std::min(n, size_);
  size_ -= n;
  head_ = size_ == 0 ? 0 : (head_ + n) % capacity_;
  if (size_ == 0 && capacity_ > kKeptBuffer) Release();
}

// Pages of its own rather than the heap: given back, they leave the process at once instead of
// staying behind in the allocator's arenas after a crowd has gone.
bool OutBuffer::Grow(size_t needed, size_t bound) {
  size_t capacity = std::max(capacity_ * 2, kFirstBuffer);
  while (capacity < needed) capacity *= 2;
  capacity = PageRounded(std::min(capacity, bound));
  void* map = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return false;
  char* data = static_cast<char*>(map);
  iovec pieces[2];
  size_t at = 0;
  for (int i = 0, n = Pieces(pieces); i < n; ++i) {
    std::memcpy(data + at, pieces[i].iov_base, pieces[i].iov_len);
    at += pieces[i].iov_len;
  }
  const size_t size = size_;
  Release();
  data_ = data;
  capacity_ = capacity;
  size_ = size;
  return true;
}

void OutBuffer::Release() {
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = head_ = size_ = 0;
}

SharePort::SharePort(EventLoop& loop, size_t clientBufferBytes, size_t maxClients)
    : loop_(loop), clientBufferBytes_(clientBufferBytes), maxClients_(std::max<size_t>(maxClients, 1)) {}

SharePort::~SharePort() { Close(); }

Status SharePort::Listen(const std::string& address, int port) {
  Close();
  // A numeric address only: read at once, nothing asked of a name server.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return Status::Failure("'" + address + "' is not an IPv4 or IPv6 address");
  sockaddr_storage a{};
  const socklen_t length = found->ai_addrlen;
  std::memcpy(&a, found->ai_addr, std::min<size_t>(length, sizeof a));
  const int family = found->ai_family;
  ::freeaddrinfo(found);
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromErrno(errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    // Said, not left to net.ipv6.bindv6only: "::" takes IPv4 clients too (as ::ffff:a.b.c.d),
    // any other IPv6 address only its own.
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
    const int v6only = IN6_IS_ADDR_UNSPECIFIED(&a6.sin6_addr) ? 0 : 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
      const int error = errno;
      ::close(fd);
      return Status::FromErrno(error);
    }
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd, kListenBacklog) != 0) {
    const int error = errno;
    ::close(fd);
    return Status::FromErrno(error);
  }
  listenFd_ = fd;
  listenWatch_ = loop_.WatchReadable(fd, [this] { Accept(); });
  return {};
}

void SharePort::Close() {
  while (!clients_.empty()) {
    Client& c = clients_.front();
    if (c.readWatch) loop_.Unwatch(c.readWatch);
    if (c.writeWatch) loop_.Unwatch(c.writeWatch);
    ::close(c.fd);
    clients_.pop_front();
  }
  if (listenWatch_) loop_.Unwatch(listenWatch_);
  listenWatch_ = 0;
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  acceptPaused_ = false;
  ReportRefusals(true);
}

void SharePort::Tick() {
  if (listenFd_ >= 0 && !listenWatch_) listenWatch_ = loop_.WatchReadable(listenFd_, [this] { Accept(); });
  ReportRefusals(false);
}

void SharePort::Accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The client stays queued and the socket readable: rather than wake for it each round,
        // the port listens again at the next tick.
        if (!acceptPaused_)
          Say(Priority::kWarning, "share clients cannot be taken: " + LowerFirst(Status::FromErrno(errno).Reason()) +
                                      "; trying again each second");
        acceptPaused_ = true;
        loop_.Unwatch(listenWatch_);
        listenWatch_ = 0;
      }
      return;  // EAGAIN, or a client gone before it was taken
    }
    if (acceptPaused_) {
      acceptPaused_ = false;
      Say(Priority::kNotice, "share clients taken again");
    }
    if (clients_.size() >= maxClients_) {
      Refuse(fd, PeerName(peer));
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The kernel's own buffer for a client stays about as small as ours: a stalled client is
    // found out in seconds, not after megabytes.
    const int sendBuffer = int(std::min<size_t>(clientBufferBytes_, size_t(1) << 24));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    clients_.emplace_back();
    const ClientIt c = std::prev(clients_.end());
    c->fd = fd;
    c->peer = PeerName(peer);
    c->readWatch = loop_.WatchReadable(fd, [this, c] { Readable(c); });
    Say(Priority::kNotice,
        "share client " + c->peer + " connected" + (IsSender(c) ? ", may send orders" : ", receives only"));
  }
}

void SharePort::Refuse(int fd, const std::string& peer) {
  ::close(fd);
  ++refusedClients_;
  if (refusalsUnreported_ == 0 && Clock::now() - lastRefusalLine_ >= kRefusalLineEvery) {
    lastRefusalLine_ = Clock::now();
    Say(Priority::kWarning, Format("share client %s refused: %zu clients connected, the most this port takes",
                                   peer.c_str(), clients_.size()));
    return;
  }
  ++refusalsUnreported_;
  ReportRefusals(false);
}

void SharePort::ReportRefusals(bool now) {
  if (refusalsUnreported_ == 0 || (!now && Clock::now() - lastRefusalLine_ < kRefusalLineEvery)) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - lastRefusalLine_).count();
  Say(Priority::kWarning,
      Format("%llu more share %s refused in the last %lld s (%zu taken at most)",
             static_cast<unsigned long long>(refusalsUnreported_), refusalsUnreported_ == 1 ? "client" : "clients",
             static_cast<long long>(std::max<decltype(seconds)>(seconds, 1)), maxClients_));
  refusalsUnreported_ = 0;
  lastRefusalLine_ = Clock::now();
}

void SharePort::Readable(ClientIt c) {
  char buf[4096];
  const ssize_t n = ::read(c->fd, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Drop(c, false, n == 0 ? "left" : "lost: " + LowerFirst(Status::FromErrno(errno).Reason()));
    return;
  }
  if (n < 0) return;
  if (IsSender(c)) {
    if (onOrder) onOrder(std::string_view(buf, size_t(n)));
  } else if (!c->ignoredNoticed) {
    c->ignoredNoticed = true;
    Say(Priority::kNotice, "share client " + c->peer + " sent bytes while another client may send: ignored");
  }
}

void SharePort::Broadcast(std::string_view bytes) {
  for (auto c = clients_.begin(); c != clients_.end();) {
    const auto next = std::next(c);
    std::string_view rest = bytes;
    if (c->out.Size() == 0) {
      // Nothing waits: straight to the kernel; only what it does not take is kept.
      ssize_t n;
      do n = ::send(c->fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      while (n < 0 && errno == EINTR);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        Drop(c, false, "lost: " + LowerFirst(Status::FromErrno(errno).Reason()));
        c = next;
        continue;
      }
      if (n > 0) rest.remove_prefix(size_t(n));
    }
    if (!rest.empty()) {
      const size_t waiting = c->out.Size() + rest.size();
      if (waiting > clientBufferBytes_) {
        Drop(c, true, Format("dropped: too slow (%zu bytes waiting)", waiting));
      } else if (!c->out.Append(rest, clientBufferBytes_)) {
        Drop(c, true, "dropped: no memory for its buffer");
      } else if (!c->writeWatch) {
        c->writeWatch = loop_.WatchWritable(c->fd, [this, c] { Writable(c); });
      }
    }
    c = next;
  }
}

bool SharePort::Flush(ClientIt c) {
  while (c->out.Size() > 0) {
    iovec pieces[2];
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = size_t(c->out.Pieces(pieces));
    const ssize_t n = ::sendmsg(c->fd, &message, MSG_NOSIGNAL);
    if (n > 0) {
      c->out.Consume(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!c->writeWatch) c->writeWatch = loop_.WatchWritable(c->fd, [this, c] { Writable(c); });
      return true;
    }
    Drop(c, false, "lost: " + LowerFirst(Status::FromErrno(errno).Reason()));
    return false;
  }
  if (c->writeWatch) {
    loop_.Unwatch(c->writeWatch);
    c->writeWatch = 0;
  }
  return true;
}

void SharePort::Writable(ClientIt c) { Flush(c); }

void SharePort::Drop(ClientIt c, bool dropped, const std::string& why) {
  const bool wasSender = IsSender(c);
  const std::string peer = c->peer;
  if (c->readWatch) loop_.Unwatch(c->readWatch);
  if (c->writeWatch) loop_.Unwatch(c->writeWatch);
  ::close(c->fd);
  clients_.erase(c);
  if (dropped) ++droppedClients_;
  Say(dropped ? Priority::kWarning : Priority::kNotice, "share client " + peer + " " + why);
  if (wasSender && !clients_.empty())
    Say(Priority::kNotice, "share client " + clients_.front().peer + " may send orders now");
}

}  // namespace koru::gateway
