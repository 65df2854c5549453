#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

class TcpEndpoint final : public Endpoint {
 public:
  TcpEndpoint(int listenFd, std::string announcement) : listenFd_(listenFd), announcement_(std::move(announcement)) {}
  ~TcpEndpoint() override {
    DropPeer();
    close(listenFd_);
  }

  std::string Announcement() const override { return announcement_; }
  int PeerFd() const override { return peerFd_; }
  void WatchForPeer(std::vector<pollfd>& fds) const override { fds.push_back({listenFd_, POLLIN, 0}); }
  int PeerCheckIntervalMs() const override { return -1; }

  std::optional<std::string> TakePeer(const std::vector<pollfd>&) override {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;  // EAGAIN, or a client that gave up before being accepted
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // answers go out at once
    peerFd_ = fd;
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return "client " + std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
  }

  void DropPeer() override {
    if (peerFd_ >= 0) close(peerFd_);
    peerFd_ = -1;
  }

 private:
  int listenFd_;
  int peerFd_ = -1;
  std::string announcement_;
};

// The terminal opens the slave side. A master whose slave nobody holds open reports POLLHUP
// (once the slave has been opened at least once, which we do to make it raw), so a peer is
// "connected" exactly while that condition is absent. A hung-up master polls POLLHUP without
// end, so it is checked on a short interval instead of being watched.
class PtyEndpoint final : public Endpoint {
 public:
  PtyEndpoint(int masterFd, std::string slavePath, std::string link)
      : masterFd_(masterFd), slavePath_(std::move(slavePath)), link_(std::move(link)) {}
  ~PtyEndpoint() override {
    if (!link_.empty()) {
      char target[PATH_MAX];
      const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
      if (n >= 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) unlink(link_.c_str());
    }
    close(masterFd_);
  }

  std::string Announcement() const override { return slavePath_; }
  int PeerFd() const override { return connected_ ? masterFd_ : -1; }
  void WatchForPeer(std::vector<pollfd>&) const override {}
  int PeerCheckIntervalMs() const override { return 50; }

  std::optional<std::string> TakePeer(const std::vector<pollfd>&) override {
    pollfd p{masterFd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) return std::nullopt;
    connected_ = true;
    return "pseudo-terminal " + slavePath_ + " opened";
  }

  void DropPeer() override {
    // Bytes written but not yet read would otherwise greet the next opener.
    tcflush(masterFd_, TCIOFLUSH);
    connected_ = false;
  }

 private:
  int masterFd_;
  std::string slavePath_;
  std::string link_;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<Endpoint> OpenTcpEndpoint(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return nullptr;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = SystemError("socket");
    return nullptr;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 4) < 0) {
    *error = SystemError("cannot listen on " + address + ":" + std::to_string(port));
    close(fd);
    return nullptr;
  }
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  return std::make_unique<TcpEndpoint>(fd, "listening on " + address + ":" + std::to_string(ntohs(addr.sin_port)));
}

std::unique_ptr<Endpoint> OpenPtyEndpoint(const std::string& link, std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0) {
    *error = SystemError("cannot create a pseudo-terminal");
    if (master >= 0) close(master);
    return nullptr;
  }
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) {
    *error = SystemError("ptsname");
    close(master);
    return nullptr;
  }
  // Raw line settings, so binary frames and orders pass unchanged whatever the opener sets.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    *error = SystemError(std::string("cannot open ") + name);
    close(master);
    return nullptr;
  }
  termios settings{};
  if (tcgetattr(slave, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(slave, TCSANOW, &settings);
  }
  close(slave);

  if (!link.empty()) {
    struct stat st{};
    if (lstat(link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        *error = link + " exists and is not a symbolic link";
        close(master);
        return nullptr;
      }
      unlink(link.c_str());
    }
    if (symlink(name, link.c_str()) < 0) {
      *error = SystemError("cannot link " + link);
      close(master);
      return nullptr;
    }
  }
  return std::make_unique<PtyEndpoint>(master, name, link);
}

}  // namespace koru::sim
