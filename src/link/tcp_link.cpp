// The TCP link: a client socket (CKORUSocket) and its write queue.
#include <cerrno>
#include <cstring>

#include "koru_socket.h"
#include "link.h"
#include "link_impl.h"
#include "text.h"
#include "trace.h"

namespace koru {

namespace {

class TcpLink final : public Link {
 public:
  TcpLink(const LinkSettings& settings, EventLoop& loop, LinkEvents& events)
      : Link(settings), events_(events), socket_(loop) {
    socket_.SetReadsPerWake(settings.readsPerWake);
    socket_.onReceive = [this](std::string_view bytes) { events_.OnLinkBytes(bytes); };
    socket_.onConnectDone = [this](const Status& result) {
      if (result) {
        events_.OnLinkUp();
        return;
      }
      const int error = result.Error();
      Trace(Format("CKORUSocket::Connect - Connection to %s:%d failed (%d)\n", settings_.host.c_str(),
                   settings_.tcpPort, error));
      socket_.Close();
      events_.OnLinkFailed(Status::Failure(ConnectReason(error), error), true);
    };
    socket_.onClosed = [this](const Status& why) {
      // A connect still under way that dies is a failed attempt, not a lost link.
      if (socket_.IsConnecting()) {
        socket_.Close();
        events_.OnLinkFailed(Status::Failure("connection closed by the peer", why.Error()), true);
        return;
      }
      events_.OnLinkLost(why);
    };
  }
  ~TcpLink() override { Close(); }

  Status Open() override {
    if (const Status created = socket_.Create(); !created)
      return Status::Failure(ConnectReason(created.Error()), created.Error());
    if (settings_.host.empty()) {
      Trace("CKORUSocket::Connect - No IP address\n");
      socket_.Close();
      return Status::Failure(ConnectReason(EINVAL), EINVAL);
    }
    const int error = socket_.Connect(settings_.host, settings_.tcpPort).Error();
    if (error != 0) {
      Trace(Format("CKORUSocket::Connect - Unable to connect to %s:%d (%d)\n", settings_.host.c_str(),
                   settings_.tcpPort, error));
      socket_.Close();
      return Status::Failure(ConnectReason(error), error);
    }
    return {};
  }
  bool Pending() const override { return socket_.IsConnecting(); }
  bool Up() const override { return socket_.IsConnected(); }
  size_t Close() override {
    if (!socket_.IsOpen()) return 0;
    const size_t dropped = socket_.Queued();
    socket_.ShutDown();
    socket_.Close();
    return dropped;
  }
  Status Send(std::string_view bytes) override {
    const Status sent = socket_.Send(bytes);
    if (sent) return {};
    const int error = sent.Error();
    if (error == EBADF || error == ENOTCONN || error == ENOBUFS) {
      Trace(Format("CKORUSocket::Send - Order not sent (%d)\n", error));
      return {};
    }
    return sent;
  }
  size_t Queued() const override { return socket_.Queued(); }
  int Descriptor() const override { return socket_.Descriptor(); }
  bool CanTake(size_t bytes) const override {
    return socket_.IsOpen() && socket_.Queued() + bytes <= CKORUSocket::kQueueLimit;
  }
  const LineInEffect& LineSettingsInEffect() const override { return line_; }

 private:
  LinkEvents& events_;
  CKORUSocket socket_;
  LineInEffect line_;
};

}  // namespace

std::unique_ptr<Link> MakeTcpLink(const LinkSettings& settings, EventLoop& loop, LinkEvents& events) {
  return std::make_unique<TcpLink>(settings, loop, events);
}

std::string ConnectReason(int error) {
  switch (error) {
    case EINVAL:
    case EADDRNOTAVAIL:
      return "unusable address";
    case ETIMEDOUT:
      return Format("no answer within %d s", kConnectTimeoutMs / 1000);
    default:
      return LowerFirst(std::strerror(error));
  }
}

}  // namespace koru
