#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace koru::sim {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A listening socket on address:port (IPv4 or IPv6); -1 with `error` set.
int Listen(const std::string& address, uint16_t port, uint16_t* actualPort, std::string* error) {
  sockaddr_storage addr{};
  socklen_t length = 0;
  if (inet_pton(AF_INET, address.c_str(), &reinterpret_cast<sockaddr_in&>(addr).sin_addr) == 1) {
    auto& a = reinterpret_cast<sockaddr_in&>(addr);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    length = sizeof a;
  } else if (inet_pton(AF_INET6, address.c_str(), &reinterpret_cast<sockaddr_in6&>(addr).sin6_addr) == 1) {
    auto& a = reinterpret_cast<sockaddr_in6&>(addr);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    length = sizeof a;
  } else {
    *error = "not an IPv4 or IPv6 address: " + address;
    return -1;
  }
  const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = SystemError("socket");
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) < 0 || listen(fd, 4) < 0) {
    *error = SystemError("cannot listen on " + address + ":" + std::to_string(port));
    close(fd);
    return -1;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  *actualPort = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                                 : reinterpret_cast<sockaddr_in&>(addr).sin_port);
  return fd;
}

// "[::1]:PORT" for an IPv6 address.
std::string Where(const std::string& address, uint16_t port) {
  return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

class TcpEndpoint final : public Endpoint {
 public:
  // Starts cut: Restore opens it.
  TcpEndpoint(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}
  ~TcpEndpoint() override { Cut(); }

  std::string Announcement() const override { return "listening on " + Where(address_, port_); }
  int PeerFd() const override { return peerFd_; }
  int ArrivalFd() const override { return listenFd_; }
  int PeerCheckIntervalMs() const override { return -1; }

  std::optional<std::string> TakePeer() override {
    if (listenFd_ < 0) return std::nullopt;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;  // EAGAIN, or a client that gave up before being accepted
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // answers go out at once
    peerFd_ = fd;
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET6) {
      const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
      inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
      return "client " + Where(text, ntohs(a.sin6_port));
    }
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return "client " + Where(text, ntohs(a.sin_port));
  }

  void DropPeer() override {
    if (peerFd_ >= 0) close(peerFd_);
    peerFd_ = -1;
  }

  void Cut() override {
    DropPeer();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
  }

  // Listens again on the port of the first start (port 0 then picks a free one).
  bool Restore(std::string* error) override {
    if (listenFd_ >= 0) return true;
    listenFd_ = Listen(address_, port_, &port_, error);
    return listenFd_ >= 0;
  }

  bool IsCut() const override { return listenFd_ < 0; }

 private:
  int listenFd_ = -1;
  int peerFd_ = -1;
  std::string address_;
  uint16_t port_;
};

// A new pseudo-terminal pair in raw mode: the master, and the slave's path in `name`.
int OpenPty(std::string* name, std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0) {
    *error = SystemError("cannot create a pseudo-terminal");
    if (master >= 0) close(master);
    return -1;
  }
  char path[128];
  if (ptsname_r(master, path, sizeof path) != 0) {
    *error = SystemError("ptsname");
    close(master);
    return -1;
  }
  // Raw line settings, so binary frames and orders pass unchanged whatever the opener sets.
  const int slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    *error = SystemError(std::string("cannot open ") + path);
    close(master);
    return -1;
  }
  termios settings{};
  if (tcgetattr(slave, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(slave, TCSANOW, &settings);
  }
  close(slave);
  *name = path;
  return master;
}

// Points `link` at `target`, replacing an older link but nothing else.
bool MakeLink(const std::string& link, const std::string& target, std::string* error) {
  struct stat st{};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = link + " exists and is not a symbolic link";
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) < 0) {
    *error = SystemError("cannot link " + link);
    return false;
  }
  return true;
}

// The terminal opens the slave side. A master whose slave nobody holds open reports POLLHUP
// (once the slave has been opened at least once, which we do to make it raw), so a peer is
// "connected" exactly while that condition is absent. A hung-up master polls POLLHUP without
// end, so it is checked on a short interval instead of being watched.
class PtyEndpoint final : public Endpoint {
 public:
  // Starts cut: Restore opens it.
  explicit PtyEndpoint(std::string link) : link_(std::move(link)) {}
  ~PtyEndpoint() override { Cut(); }

  std::string Announcement() const override { return slavePath_; }
  int PeerFd() const override { return connected_ ? masterFd_ : -1; }
  int ArrivalFd() const override { return -1; }
  int PeerCheckIntervalMs() const override { return masterFd_ >= 0 ? 50 : -1; }

  std::optional<std::string> TakePeer() override {
    if (masterFd_ < 0) return std::nullopt;
    pollfd p{masterFd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) return std::nullopt;
    connected_ = true;
    return "pseudo-terminal " + slavePath_ + " opened";
  }

  void DropPeer() override {
    // Bytes written but not yet read would otherwise greet the next opener.
    if (masterFd_ >= 0) tcflush(masterFd_, TCIOFLUSH);
    connected_ = false;
  }

  void Cut() override {
    connected_ = false;
    if (masterFd_ < 0) return;
    if (!link_.empty()) {
      char target[PATH_MAX];
      const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
      if (n >= 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) unlink(link_.c_str());
    }
    close(masterFd_);
    masterFd_ = -1;
  }

  bool Restore(std::string* error) override {
    if (masterFd_ >= 0) return true;
    std::string path;
    const int master = OpenPty(&path, error);
    if (master < 0) return false;
    if (!link_.empty() && !MakeLink(link_, path, error)) {
      close(master);
      return false;
    }
    masterFd_ = master;
    slavePath_ = path;
    return true;
  }

  bool IsCut() const override { return masterFd_ < 0; }

 private:
  int masterFd_ = -1;
  std::string slavePath_;
  std::string link_;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<Endpoint> OpenTcpEndpoint(const std::string& address, uint16_t port, std::string* error) {
  auto endpoint = std::make_unique<TcpEndpoint>(address, port);
  if (!endpoint->Restore(error)) return nullptr;
  return endpoint;
}

std::unique_ptr<Endpoint> OpenPtyEndpoint(const std::string& link, std::string* error) {
  auto endpoint = std::make_unique<PtyEndpoint>(link);
  if (!endpoint->Restore(error)) return nullptr;
  return endpoint;
}

}  // namespace koru::sim
