#include "share_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "text.h"

namespace koru::gateway {
namespace {

std::string PeerName(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return Format("%s:%d", text, ntohs(a.sin_port));
}

}  // namespace

SharePort::SharePort(EventLoop& loop, size_t clientBufferBytes) : loop_(loop), clientBufferBytes_(clientBufferBytes) {}

SharePort::~SharePort() { Close(); }

Status SharePort::Listen(const std::string& address, int port) {
  Close();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return Status::Failure("'" + address + "' is not an IPv4 address");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromErrno(errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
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
}

void SharePort::Accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a client gone before it was taken
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The kernel's own buffer for a client stays about as small as ours: a stalled client is
    // found out in seconds, not after megabytes.
    const int sendBuffer = int(std::min<size_t>(clientBufferBytes_, size_t(1) << 24));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    clients_.push_back(Client{});
    const ClientIt c = std::prev(clients_.end());
    c->fd = fd;
    c->peer = PeerName(peer);
    c->readWatch = loop_.WatchReadable(fd, [this, c] { Readable(c); });
    if (onEvent)
      onEvent("share client " + c->peer + " connected" + (IsSender(c) ? ", may send orders" : ", receives only"));
  }
}

void SharePort::Readable(ClientIt c) {
  char buf[4096];
  const ssize_t n = ::read(c->fd, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Drop(c, n == 0 ? "left" : "lost: " + LowerFirst(Status::FromErrno(errno).Reason()));
    return;
  }
  if (n < 0) return;
  if (IsSender(c)) {
    if (onOrder) onOrder(std::string_view(buf, size_t(n)));
  } else if (!c->ignoredNoticed) {
    c->ignoredNoticed = true;
    if (onEvent) onEvent("share client " + c->peer + " sent bytes while another client may send: ignored");
  }
}

void SharePort::Broadcast(std::string_view bytes) {
  for (auto c = clients_.begin(); c != clients_.end();) {
    const auto next = std::next(c);
    if (c->out.size() - c->outHead + bytes.size() > clientBufferBytes_) {
      Drop(c, Format("dropped: too slow (%zu bytes waiting)", c->out.size() - c->outHead + bytes.size()));
    } else {
      c->out.append(bytes);
      if (!c->writeWatch) Flush(c);
    }
    c = next;
  }
}

bool SharePort::Flush(ClientIt c) {
  while (c->outHead < c->out.size()) {
    const ssize_t n = ::send(c->fd, c->out.data() + c->outHead, c->out.size() - c->outHead, MSG_NOSIGNAL);
    if (n > 0) {
      c->outHead += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!c->writeWatch) c->writeWatch = loop_.WatchWritable(c->fd, [this, c] { Writable(c); });
      // Keep the written part from growing the buffer forever.
      if (c->outHead > (size_t(64) << 10)) {
        c->out.erase(0, c->outHead);
        c->outHead = 0;
      }
      return true;
    }
    Drop(c, "lost: " + LowerFirst(Status::FromErrno(errno).Reason()));
    return false;
  }
  c->out.clear();
  c->outHead = 0;
  if (c->writeWatch) {
    loop_.Unwatch(c->writeWatch);
    c->writeWatch = 0;
  }
  return true;
}

void SharePort::Writable(ClientIt c) { Flush(c); }

void SharePort::Drop(ClientIt c, const std::string& why) {
  const bool wasSender = IsSender(c);
  const std::string peer = c->peer;
  const bool slow = why.rfind("dropped", 0) == 0;
  if (c->readWatch) loop_.Unwatch(c->readWatch);
  if (c->writeWatch) loop_.Unwatch(c->writeWatch);
  ::close(c->fd);
  clients_.erase(c);
  if (slow) ++droppedClients_;
  if (onEvent) onEvent("share client " + peer + " " + why);
  if (wasSender && !clients_.empty() && onEvent)
    onEvent("share client " + clients_.front().peer + " may send orders now");
}

}  // namespace koru::gateway
