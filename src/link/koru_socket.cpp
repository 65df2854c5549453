/*
 * Drives a non-blocking TCP client socket through kClosed, kCreated, kConnecting and kConnected,
 * with the EventLoop watches as the only source of later work. Create opens the descriptor, and
 * Connect or ConnectTo starts the connect. ConnectFinished settles it when the writable watch
 * fires. Once connected, the read watch feeds OnReadable, which checks the state after each
 * handoff so a receiver may close the socket. Send, Flush and OnWritable move bytes through the
 * WriteQueue, holding a writable watch only while bytes wait.
 */
#include "koru_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "trace.h"

namespace koru {

// Closing here removes the watches, whose callbacks capture this.
CKORUSocket::~CKORUSocket() { Close(); }

Status CKORUSocket::Create(int family) {
  // Any earlier descriptor and its watches go first, so Create may be called again on the same
  // object.
  Close();
  fd_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    // errno is saved before Trace, which could change it.
    const int error = errno;
    Trace("CKORUSocket::Create - Unable to create the socket\n");
    return Status::FromErrno(error);
  }
  state_ = State::kCreated;
  return {};
}

Status CKORUSocket::Connect(const std::string& address, int port) {
  // Only a freshly created socket may connect; a second call while connecting gets EBADF.
  if (fd_ < 0 || state_ != State::kCreated) return Status::FromErrno(EBADF);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  // Only a literal IPv4 text is taken here; resolved addresses go through ConnectTo.
  if (port < 1 || port > 65535 || inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
    return Status::FromErrno(EINVAL);
  // The address control's blank value; Linux would take it for this machine.
  if (peer.sin_addr.s_addr == htonl(INADDR_ANY)) return Status::FromErrno(EADDRNOTAVAIL);
  peer.sin_port = htons(uint16_t(port));
  return ConnectTo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

Status CKORUSocket::ConnectTo(const SocketAddress& peer) {
  if (fd_ < 0 || state_ != State::kCreated) return Status::FromErrno(EBADF);
  // The unspecified address, which Linux would take for this machine, is no peer.
  const bool unspecified =
      peer.Family() == AF_INET6
          ? IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(peer.Get())->sin6_addr)
          : reinterpret_cast<const sockaddr_in*>(peer.Get())->sin_addr.s_addr == htonl(INADDR_ANY);
  if (unspecified) return Status::FromErrno(EADDRNOTAVAIL);
  return ConnectTo(peer.Get(), peer.length);
}

Status CKORUSocket::ConnectTo(const sockaddr* peer, socklen_t length) {
  // An immediate success starts reading at once, with no writable watch.
  if (::connect(fd_, peer, length) == 0) {
    state_ = State::kConnected;
    readWatch_ = loop_.WatchReadable(fd_, [this] { OnReadable(); });
    return {};
  }
  // EINPROGRESS and EINTR both leave the connect running; ConnectFinished reads its outcome once
  // the socket turns writable.
  if (errno == EINPROGRESS || errno == EINTR) {
    state_ = State::kConnecting;
    WatchWritable();
    return {};
  }
  // On any other error the state stays kCreated.
  return Status::FromErrno(errno);
}

Status CKORUSocket::Send(std::string_view bytes) {
  if (fd_ < 0) return Status::FromErrno(EBADF);
  if (state_ != State::kConnecting && state_ != State::kConnected) return Status::FromErrno(ENOTCONN);
  if (bytes.empty()) return {};
  // Bytes always enter the queue first, so a later Send never overtakes bytes still waiting.
  if (queue_.Push(bytes) != 0) {
    Trace("CKORUSocket::Send - Send queue full, order dropped\n");
    return Status::FromErrno(ENOBUFS);
  }
  // While connecting, or while earlier bytes wait, the writable notification sends.
  if (state_ == State::kConnecting || writeWatch_ != 0) return {};
  // A flush error returns to the caller here, not through onClosed.
  const int error = Flush();
  return error == 0 ? Status() : Status::FromErrno(error);
}

namespace {
Status ClosedBecause(int error) {
  // Error 0 means recv returned 0, an orderly close by the peer.
  return error == 0 ? Status::Failure("closed by the peer") : Status::FromErrno(error);
}
}  // namespace

void CKORUSocket::ShutDown() {
  // The descriptor and watches stay; only Close releases them.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void CKORUSocket::Close() {
  Unwatch(readWatch_);
  Unwatch(writeWatch_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = State::kClosed;
  queue_.Clear();
}

void CKORUSocket::OnReadable() {
  if (state_ != State::kConnected) return;
  char buffer[kReadSize];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  // Reads repeat only while each fills the buffer and readsPerWake_ allows: with 3, a 2500-byte
  // backlog gives 1024, 1024, then a short 452 that ends it.
  for (int reads = 1; n > 0; ++reads) {
    if (onReceive) onReceive(std::string_view(buffer, size_t(n)));
    // A short read emptied the socket; the receiver may also have closed it.
    if (size_t(n) < sizeof buffer || reads >= readsPerWake_ || state_ != State::kConnected) return;
    n = ::recv(fd_, buffer, sizeof buffer, 0);
    // An emptied socket ends quietly; EINTR or end of stream falls to the checks below.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Here recv returned 0 for end of stream, or -1 with errno set.
  const int error = (n == 0) ? 0 : errno;
  Unwatch(readWatch_);  // the end of stream stays readable
  if (onClosed) onClosed(ClosedBecause(error));
}

void CKORUSocket::OnWritable() {
  if (state_ == State::kConnecting) {
    ConnectFinished();
    return;
  }
  const int error = Flush();
  // A flush error while connected ends the link through onClosed.
  if (error != 0 && onClosed) onClosed(ClosedBecause(error));
}

void CKORUSocket::ConnectFinished() {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the connect's result; when it cannot be read, that failure counts as the
  // result.
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
      if (errno == ENOTCONN) return;  // woken early: still under way
      error = errno;
    }
  }
  Unwatch(writeWatch_);
  if (error != 0) {
    // Back to kCreated, the state that Connect and ConnectTo require.
    state_ = State::kCreated;
    if (onConnectDone) onConnectDone(Status::FromErrno(error));
    return;
  }
  state_ = State::kConnected;
  // Reading starts before queued bytes are flushed and before onConnectDone runs.
  readWatch_ = loop_.WatchReadable(fd_, [this] { OnReadable(); });
  if (Queued() != 0) {
    int sendError = Flush();
    if (sendError != 0) {
      // A flush failure right after connecting reports through onClosed and skips onConnectDone.
      if (onClosed) onClosed(ClosedBecause(sendError));
      return;
    }
  }
  if (onConnectDone) onConnectDone(Status());
}

int CKORUSocket::Flush() {
  const int error = queue_.Flush(fd_, [](int fd, const char* data, size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
  // EAGAIN means bytes still wait: the writable watch is kept or started and no error is reported.
  if (error == EAGAIN) {
    WatchWritable();
    return 0;
  }
  // On any other result the writable watch is dropped.
  Unwatch(writeWatch_);
  if (error != 0) Trace("CKORUSocket::Send - Unable to send the data\n");
  return error;
}

void CKORUSocket::WatchWritable() {
  // At most one writable watch exists at a time.
  if (writeWatch_ == 0) writeWatch_ = loop_.WatchWritable(fd_, [this] { OnWritable(); });
}

void CKORUSocket::Unwatch(int& watch) {
  // 0 marks no watch, so a second Unwatch does nothing.
  if (watch != 0) loop_.Unwatch(watch);
  watch = 0;
}

}  // namespace koru
