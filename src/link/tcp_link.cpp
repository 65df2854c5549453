// The TCP link: a client socket (CKORUSocket) and its write queue. An IPv4 address is connected
// to as given; a host name is looked up off the loop's thread at each attempt and its addresses
// tried in turn.
#include <cerrno>
#include <cstring>

#include "host_address.h"
#include "koru_socket.h"
#include "link.h"
#include "link_impl.h"
#include "resolver.h"
#include "text.h"
#include "trace.h"

namespace koru {

namespace {

class TcpLink final : public Link {
 public:
  TcpLink(const LinkSettings& settings, EventLoop& loop, LinkEvents& events)
      : Link(settings), loop_(loop), events_(events), socket_(loop) {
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
      NextOrFail(Status::Failure(ConnectReason(error), error));
    };
    socket_.onClosed = [this](const Status& why) {
      // A connect still under way that dies is a failed attempt, not a lost link.
      if (socket_.IsConnecting()) {
        socket_.Close();
        NextOrFail(Status::Failure("connection closed by the peer", why.Error()));
        return;
      }
      events_.OnLinkLost(why);
    };
  }
  ~TcpLink() override { Close(); }

  Status Open() override {
    addresses_.clear();
    next_ = 0;
    const HostKind kind = KindOfHost(settings_.host);
    const bool port = settings_.tcpPort >= 1 && settings_.tcpPort <= 65535;
    if (port && kind == HostKind::kName) {
      // Resolved again at each attempt: a name's address may have changed since the last.
      lookup_ = std::make_unique<HostLookup>(loop_, settings_.host, settings_.tcpPort,
                                             [this](Resolution answer) { OnResolved(std::move(answer)); });
      return {};
    }
    if (port && kind == HostKind::kIpv6) {
      // A literal: read at once, with its zone where one is given.
      Resolution literal = ResolveNow(settings_.host, settings_.tcpPort, true);
      if (!literal.status) return Status::Failure(ConnectReason(EINVAL), EINVAL);
      addresses_ = std::move(literal.addresses);
      return TryNext(Status::Failure(ConnectReason(EINVAL), EINVAL));
    }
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
  bool Pending() const override { return lookup_ != nullptr || socket_.IsConnecting(); }
  bool Up() const override { return socket_.IsConnected(); }
  size_t Close() override {
    lookup_.reset();
    addresses_.clear();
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
  Status TimedOut() const override {
    if (!lookup_) return Link::TimedOut();
    return Status::Failure(Format("%s: no answer from the name server within %d s", settings_.host.c_str(),
                                  kConnectTimeoutMs / 1000),
                           ETIMEDOUT);
  }

 private:
  void OnResolved(Resolution answer) {
    lookup_.reset();
    if (!answer.status) {
      Trace(Format("CKORUSocket::Connect - %s\n", answer.status.Reason().c_str()));
      events_.OnLinkFailed(answer.status, true);
      return;
    }
    addresses_ = std::move(answer.addresses);
    const Status started = TryNext(Status::Failure(ConnectReason(EADDRNOTAVAIL), EADDRNOTAVAIL));
    if (!started) {
      events_.OnLinkFailed(started, true);  // the name may stand for other addresses later
    } else if (socket_.IsConnected()) {
      events_.OnLinkUp();
    }
  }

  // Starts a connect to the next address that takes one; the last failure when none does.
  Status TryNext(Status failure) {
    while (next_ < addresses_.size()) {
      const SocketAddress& peer = addresses_[next_++];
      if (const Status created = socket_.Create(peer.Family()); !created)
        return Status::Failure(ConnectReason(created.Error()), created.Error());
      const Status connecting = socket_.ConnectTo(peer);
      if (connecting) return {};
      socket_.Close();
      failure = Status::Failure(ConnectReason(connecting.Error()), connecting.Error());
    }
    return failure;
  }

  // An address of a name failed: the next one is tried, the attempt fails with the last.
  void NextOrFail(const Status& why) {
    if (next_ < addresses_.size()) {
      const Status started = TryNext(why);
      if (started) {
        if (socket_.IsConnected()) events_.OnLinkUp();
        return;
      }
      events_.OnLinkFailed(started, true);
      return;
    }
    events_.OnLinkFailed(why, true);
  }

  EventLoop& loop_;
  LinkEvents& events_;
  CKORUSocket socket_;
  LineInEffect line_;
  std::unique_ptr<HostLookup> lookup_;
  std::vector<SocketAddress> addresses_;
  size_t next_ = 0;  // the address tried next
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
