// The TCP link on 127.0.0.1: the test plays the reader as a listening server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes.h"
#include "ids.h"
#include "koru_socket.h"
#include "link_keeper.h"
#include "link_subsystem.h"
#include "poll_event_loop.h"
#include "text.h"

namespace koru {
namespace {

using namespace std::chrono_literals;

// A listening socket on a free loopback port (127.0.0.1, or ::1), and the one connection it accepts.
class Server {
 public:
  // The address is zero-filled, so it binds port 0 and the kernel picks a free port, which
  // getsockname then reads back. If socket, bind, listen or getsockname fails, port_ stays 0; the
  // by-name test uses that to tell a missing loopback for the family. The listener is non-blocking
  // so that TryAccept can be polled from a loop predicate.
  explicit Server(int backlog = 4, int family = AF_INET) {
    listener_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage s{};
    socklen_t length = sizeof s;
    if (family == AF_INET6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(s);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(s);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    auto* address = reinterpret_cast<sockaddr*>(&s);
    // The length passed to bind must match the family's own address struct, not sockaddr_storage.
    // getsockname then overwrites s with the bound address, including the chosen port.
    if (bind(listener_, address, family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)) == 0 &&
        listen(listener_, backlog) == 0 && getsockname(listener_, address, &length) == 0)
      port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(s).sin6_port
                                       : reinterpret_cast<sockaddr_in&>(s).sin_port);
  }
  ~Server() {
    CloseConnection();
    if (listener_ >= 0) ::close(listener_);
  }
  int Port() const { return port_; }
  // This accepts at most one connection. While conn_ is held, it returns true without calling
  // accept4. On the non-blocking listener it fails at once while no client is waiting, so it can
  // be polled until the client's connect arrives. The accepted socket gets only SOCK_CLOEXEC, so
  // it blocks, which is why Receive passes MSG_DONTWAIT.
  bool TryAccept() {
    if (conn_ < 0) conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }
  // This is set on the listener rather than on a connection. On Linux the connection accepted
  // later takes the listener's buffer size, so the client's bytes pile up on its side.
  void SetReceiveBuffer(int bytes) {
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // It succeeds only if the whole buffer goes out in one call. MSG_NOSIGNAL turns a vanished peer
  // into a failed return instead of SIGPIPE.
  bool Send(std::string_view bytes) {
    return ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Exactly n bytes, or fewer when they do not come in time; the loop keeps running so that
  // the client can flush.
  std::string Receive(PollEventLoop& loop, size_t n) {
    // The predicate runs on each loop pass, so the client under test keeps flushing between reads.
    // A read that finds nothing (EAGAIN) simply waits for the next pass. A zero read means the
    // peer ended the stream, and the bytes so far are returned, which is how
    // DisconnectClosesTheConnection sees "". After 10 s, whatever arrived is returned.
    std::string got;
    loop.RunUntil(
        [&] {
          char buffer[65536];
          // The read never asks for more than what is still missing, so bytes past n stay in the
          // socket for a later call.
          ssize_t r = ::recv(conn_, buffer, std::min(sizeof buffer, n - got.size()), MSG_DONTWAIT);
          if (r > 0) got.append(buffer, size_t(r));
          return got.size() >= n || r == 0;
        },
        10s);
    return got;
  }
  // Resetting conn_ to -1 lets TryAccept take the client's next connection, as the reconnect tests
  // need. Calling this twice is harmless.
  void CloseConnection() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }
  // With the listener closed, a connect to the port is refused. The destructor then skips it
  // because it is -1.
  void CloseListener() {
    ::close(listener_);
    listener_ = -1;
  }

 private:
  int listener_ = -1, conn_ = -1, port_ = 0;
};

// ---- CKORUSocket alone

class LinkTcpSocket : public ::testing::Test {
 protected:
  // Each callback appends to a vector, so tests can check both how many events came and their
  // order. A close records its error number and its reason text side by side.
  LinkTcpSocket() : socket(loop) {
    socket.onReceive = [this](std::string_view b) { received.append(b); };
    socket.onConnectDone = [this](const Status& e) { connectResults.push_back(e.Error()); };
    socket.onClosed = [this](const Status& e) {
      closed.push_back(e.Error());
      closedWhy.push_back(e.Reason());
    };
  }
  // Members are built in declaration order, so the loop exists before the socket that takes it,
  // and is destroyed after it.
  PollEventLoop loop;
  Server server;
  CKORUSocket socket;
  std::string received;
  std::vector<int> connectResults, closed;
  std::vector<std::string> closedWhy;
};

TEST_F(LinkTcpSocket, ConnectsReceivesAndSeesThePeerClose) {
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
  // The connect completes on the loop, so both the accept on the server and IsConnected on the
  // client are awaited together.
  ASSERT_TRUE(loop.RunUntil([&] { return server.TryAccept() && socket.IsConnected(); }, 5s));
  ASSERT_TRUE(server.Send("[0102]"));
  ASSERT_TRUE(loop.RunUntil([&] { return received == "[0102]"; }, 5s));
  server.CloseConnection();
  ASSERT_TRUE(loop.RunUntil([&] { return !closed.empty(); }, 5s));
  // An orderly end of stream from the peer is reported with error 0 and its own reason, not as a
  // failure.
  EXPECT_EQ(closed, std::vector<int>{0});
  EXPECT_EQ(closedWhy, std::vector<std::string>{"closed by the peer"});
}

// None of these is a usable dotted IPv4 address: 300 is out of octet range, a host name, an empty
// string, and the unspecified address. Ports 0 and 65536 lie outside 1..65535 and give EINVAL.
TEST_F(LinkTcpSocket, RefusesWhatIsNoIpv4Address) {
  for (const char* address : {"192.168.1.300", "reader.local", "", "0.0.0.0"}) {
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect(address, server.Port())) << address;
  }
  ASSERT_TRUE(socket.Create());
  EXPECT_EQ(socket.Connect("127.0.0.1", 0).Error(), EINVAL);
  ASSERT_TRUE(socket.Create());
  EXPECT_EQ(socket.Connect("127.0.0.1", 65536).Error(), EINVAL);
}

// Both kernel buffers are cut to 4096 bytes, so 600000 bytes cannot fit in them. The socket has to
// keep the rest in its own queue and send it out in order as room appears.
TEST_F(LinkTcpSocket, WhatTheSocketCannotTakeWaitsInOrder) {
  server.SetReceiveBuffer(4096);
  ASSERT_TRUE(socket.Create());
  int small = 4096;
  setsockopt(socket.Descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // Sent while the connect is under way: queued, not lost.
  ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
  // A send while the connect is still pending is accepted, and its bytes go out first once the
  // link is up.
  EXPECT_TRUE(socket.Send("first"));
  ASSERT_TRUE(loop.RunUntil([&] { return server.TryAccept() && socket.IsConnected(); }, 5s));
  std::string big;
  // The bytes repeat every 23, so a lost, doubled or swapped chunk changes the compared string.
  for (int i = 0; i < 600000; ++i) big += char('a' + i % 23);
  EXPECT_TRUE(socket.Send(big));
  EXPECT_GT(socket.Queued(), 0u);  // the server reads nothing yet
  EXPECT_TRUE(socket.Send("last"));
  // 5 + 600000 + 4 = 600009 bytes in all. Receive runs the loop while it reads, so the client
  // flushes its queue as the server drains.
  std::string got = server.Receive(loop, 5 + big.size() + 4);
  EXPECT_TRUE(got == "first" + big + "last");
  EXPECT_EQ(socket.Queued(), 0u);
  EXPECT_TRUE(closed.empty());
}

// ---- the session over TCP

class LinkTcpSession : public ::testing::Test {
 protected:
  // Members are built in declaration order: the server first, so its port can be read in the body;
  // then the ports the session uses; then the session; then the link over it.
  LinkTcpSession()
      : folder(test::MakeTempFolder()),
        session(Ports{clock, loop, dialogs, controls}, folder, "3.0.8"),
        link(LinkView::Of(session), loop) {
    // Timers fired by the loop are passed to the session, which drives the link's own timers, such
    // as the connect time-out.
    loop.SetTimerHandler([this](int id) { session.OnTimer(id); });
    session.connectionType = LinkKind::kTcp;
    session.ipAddress = "127.0.0.1";
    session.ipPort = server.Port();
  }
  ~LinkTcpSession() override { test::RemoveFolder(folder); }

  // connected becomes 1 as soon as Connect returns, before the link is up. The loop then runs
  // until the server has accepted and the link reports it is up.
  void ConnectAndAccept() {
    link.Connect();
    ASSERT_EQ(session.connected, 1);
    ASSERT_TRUE(loop.RunUntil([&] { return server.TryAccept() && link.LinkUp(); }, 5s));
  }
  bool ConsoleHas(const std::string& text) {
    return loop.RunUntil([&] { return session.console.Text().find(text) != std::string::npos; }, 5s);
  }
  // The console's lines, without the empty one a line feed opens.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < session.console.LineCount(); ++i)
      if (!session.console.Line(i).text.empty()) lines.push_back(session.console.Line(i).text);
    return lines;
  }
  // An empty list of dialog boxes means a failure is reported only on the console, never in a box.
  void ExpectDisconnected() {
    EXPECT_EQ(session.connected, 0);
    EXPECT_EQ(controls.panes[ids::kPaneStatus], "Status: Disconnected");
    EXPECT_EQ(controls.texts[ids::kConnect], "&Connect");
    EXPECT_TRUE(controls.IsEnabled(ids::kConnectionConfig));
    EXPECT_TRUE(controls.IsEnabled(ids::kSaveConfig));
    EXPECT_FALSE(link.LinkOpen());
    EXPECT_TRUE(dialogs.boxes.empty());
  }

  Server server;
  test::FakeClock clock;
  PollEventLoop loop;
  test::FakeDialogs dialogs;
  test::FakeControls controls;
  std::string folder;
  CKORUDlg session;
  LinkSubsystem link;
};

TEST_F(LinkTcpSession, ConnectsAndReceives) {
  ConnectAndAccept();
  EXPECT_EQ(controls.panes[ids::kPaneStatus], "Status: Connected");
  EXPECT_EQ(controls.texts[ids::kConnect], "&Disconnect");
  ASSERT_TRUE(server.Send("HELLO"));
  EXPECT_TRUE(ConsoleHas("HELLO"));
}

// In text mode the bytes from "AB" through "CD" arrive in one read, and "CD" after the zero is
// dropped.
TEST_F(LinkTcpSession, TextModeEndsAtAZeroByte) {
  ConnectAndAccept();
  // One send arrives in one read, whose text ends at its first zero byte.
  ASSERT_TRUE(server.Send(std::string("AB\0CD", 5)));
  ASSERT_TRUE(ConsoleHas("AB"));
  EXPECT_EQ(session.console.Text().find("CD"), std::string::npos);
}

// In binary mode each byte is shown as two hex digits: "AB\0CD" gives 41 42 00 43 44, zero
// included.
TEST_F(LinkTcpSession, BinaryModeKeepsTheZeroByte) {
  session.binaryMode = 1;
  ConnectAndAccept();
  ASSERT_TRUE(server.Send(std::string("AB\0CD", 5)));
  EXPECT_TRUE(ConsoleHas("4142004344"));
}

TEST_F(LinkTcpSession, SendsTheOrderAsThreeBytes) {
  ConnectAndAccept();
  session.SendBinaryOrder(HexToBytes("00A100"));
  // The length 3 is given explicitly because the literal holds zero bytes, which would otherwise
  // end the string at its first byte.
  EXPECT_EQ(server.Receive(loop, 3), std::string("\x00\xA1\x00", 3));
}

// A failed connect keeps every switch, echoes nothing and says why in one grey line.
TEST_F(LinkTcpSession, RefusedConnectKeepsTheSwitchesAndSaysWhy) {
  server.CloseListener();  // nothing listens on the port any more
  std::vector<int> started;
  session.startPeriodicSlot = [&](int slot) { started.push_back(slot); };
  session.periodic[0].enabled = 1;
  session.responses[1].enabled = 1;
  link.Connect();
  // The refusal arrives on the loop, so connected drops to 0 only after the loop has run.
  ASSERT_TRUE(loop.RunUntil([&] { return session.connected == 0; }, 5s));
  ExpectDisconnected();
  // No periodic slot starts, because the link never came up. The enabled flags stay set for the
  // next connect.
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(session.periodic[0].enabled, 1);
  EXPECT_EQ(session.responses[1].enabled, 1);
  ASSERT_EQ(Lines(), std::vector<std::string>{"09:05:07;Connection to 127.0.0.1:" + std::to_string(server.Port()) +
                                              " failed: connection refused"});
  EXPECT_EQ(session.console.Line(0).runs.at(0).colour, colours::kHelpGrey);
}

TEST_F(LinkTcpSession, SilentServerStartsNoSlotAndTimesOutWithAReason) {
  // A backlog of one, filled by another client: the server's kernel drops the next SYNs.
  Server silent(0);
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(silent.Port()));
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  session.ipPort = silent.Port();
  std::vector<int> started;
  session.startPeriodicSlot = [&](int slot) { started.push_back(slot); };
  session.periodic[3].enabled = 1;
  link.Connect();
  EXPECT_EQ(session.connected, 1);
  // The predicate never holds, so this just lets 1.2 s pass with the loop running. The connect is
  // still pending afterwards.
  loop.RunUntil([] { return false; }, 1200ms);
  ASSERT_TRUE(link.Connecting());
  // Not "Connected" before the link is up: no clock, no slot, and an order is refused, not echoed.
  EXPECT_EQ(controls.panes[ids::kPaneStatus], "Status: Connecting\x85");
  EXPECT_EQ(controls.texts[ids::kConnect], "&Disconnect");  // the operator may give up
  EXPECT_EQ(controls.panes.count(ids::kPaneConnectionTime), 0u);
  EXPECT_TRUE(started.empty());
  // The order is refused while the link is only connecting. The console line names its 4 bytes
  // instead of echoing them.
  EXPECT_FALSE(session.SendOrder("PING", colours::kManualAscii, "PING"));
  // The time-out is fired by hand instead of waiting the full 5 s.
  session.OnTimer(LinkSubsystem::kConnectTimeoutTimer);  // the 5 s are up
  ExpectDisconnected();
  EXPECT_EQ(session.periodic[3].enabled, 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Order not sent (4 bytes): the link is not up yet",
                                               "09:05:07;Connection to 127.0.0.1:" + std::to_string(silent.Port()) +
                                                   " failed: no answer within 5 s"}));
  ::close(filler);
}

// These addresses fail inside Connect itself, so the disconnected state is checked without running
// the loop.
TEST_F(LinkTcpSession, UnusableAddressesAreFailedConnectionsWithAReason) {
  for (const char* address : {"", "999.1.2.3", "0.0.0.0"}) {
    session.console.Clear();
    session.ipAddress = address;
    link.Connect();
    ExpectDisconnected();
    EXPECT_EQ(Lines(), std::vector<std::string>{Format("09:05:07;Connection to %s:%d failed: unusable address",
                                                       address, server.Port())});
  }
}

TEST_F(LinkTcpSession, APartialFrameDoesNotSurviveReconnecting) {
  session.readerModeFraming = 1;
  ConnectAndAccept();
  ASSERT_TRUE(server.Send("zz[01"));
  // The loop runs until the incomplete frame sits in the receive buffer, so the disconnect has a
  // partial frame to throw away.
  ASSERT_TRUE(loop.RunUntil([&] { return !session.receivePath.Buffer().Empty(); }, 5s));
  // The link is closed from this side first, so the disconnect is deliberate and not a lost link.
  link.Disconnect();
  server.CloseConnection();
  ConnectAndAccept();
  ASSERT_TRUE(server.Send("[ABC]"));
  EXPECT_TRUE(ConsoleHas("[ABC]"));
  EXPECT_EQ(session.console.Text().find("[01"), std::string::npos);
}

// The listener stays open, so after CloseConnection the reconnect attempt is accepted as a fresh
// connection by TryAccept.
TEST_F(LinkTcpSession, ReconnectsWhenThePeerComesBackAndRestartsTheSlots) {
  session.autoReconnect = 1;
  std::vector<int> started;
  session.startPeriodicSlot = [&](int slot) { started.push_back(slot); };
  session.periodic[0].enabled = 1;
  ConnectAndAccept();
  EXPECT_EQ(started, std::vector<int>{0});
  server.CloseConnection();  // the reader restarts
  ASSERT_TRUE(loop.RunUntil([&] { return link.Reconnecting(); }, 5s));
  const std::string name = "Connection to 127.0.0.1:" + std::to_string(server.Port());
  EXPECT_NE(session.console.Text().find("09:05:07;" + name + " lost, reconnecting"), std::string::npos);
  EXPECT_EQ(session.periodic[0].enabled, 1);
  ASSERT_TRUE(loop.RunUntil([&] { return server.TryAccept() && link.LinkUp(); }, 5s));
  EXPECT_NE(session.console.Text().find("09:05:07;" + name + " restored"), std::string::npos);
  // Slot 0 is started once for each time the link comes up: first at the connect, then at the
  // reconnect.
  EXPECT_EQ(started, (std::vector<int>{0, 0}));
  ASSERT_TRUE(server.Send("AGAIN"));
  EXPECT_TRUE(ConsoleHas("AGAIN"));
}

TEST_F(LinkTcpSession, PeerClosingDisconnects) {
  ConnectAndAccept();
  server.CloseConnection();
  ASSERT_TRUE(loop.RunUntil([&] { return session.connected == 0; }, 5s));
  ExpectDisconnected();
  const std::string line = "Connection to 127.0.0.1:" + std::to_string(server.Port()) + " lost";
  // LostLine carries no timestamp; the console line is the same text behind the timestamp, in
  // grey.
  EXPECT_EQ(link.LostLine(), line);
  ASSERT_GE(session.console.LineCount(), 1u);
  bool found = false;
  for (size_t i = 0; i < session.console.LineCount(); ++i) {
    if (session.console.Line(i).text != "09:05:07;" + line) continue;
    found = true;
    EXPECT_EQ(session.console.Line(i).runs.at(0).colour, colours::kHelpGrey);
  }
  EXPECT_TRUE(found);
}

TEST_F(LinkTcpSession, DisconnectClosesTheConnection) {
  ConnectAndAccept();
  link.Disconnect();
  ExpectDisconnected();
  EXPECT_EQ(server.Receive(loop, 1), "");  // the server sees the end of the stream
}

// The connect time-out on fake timers: the connect never gets the chance to complete.
TEST(LinkTcpTimeout, UnansweredConnectFailsAfterFiveSeconds) {
  test::FakeSession fake;
  PollEventLoop loop;
  Server server;
  LinkSubsystem link(LinkView::Of(fake.session), loop);
  fake.session.connectionType = LinkKind::kTcp;
  fake.session.ipAddress = "127.0.0.1";
  fake.session.ipPort = server.Port();
  link.Connect();
  ASSERT_EQ(fake.session.connected, 1);
  ASSERT_TRUE(link.Connecting());
  // The fake timers never advance on their own. 4999 ms keeps the link connecting, and the 5000th
  // ms ends it.
  EXPECT_EQ(fake.timers.Period(LinkSubsystem::kConnectTimeoutTimer), 5000);
  fake.Advance(4999);
  EXPECT_EQ(fake.session.connected, 1);
  fake.Advance(1);
  EXPECT_EQ(fake.session.connected, 0);
  EXPECT_EQ(fake.controls.panes[ids::kPaneStatus], "Status: Disconnected");
  EXPECT_FALSE(fake.timers.Running(LinkSubsystem::kConnectTimeoutTimer));
  EXPECT_FALSE(fake.timers.Running(ids::kTimerConnectionClock));
  // This is one poll pass without waiting. The listener's backlog has completed the handshake in
  // the kernel, and that must not bring the dropped link back.
  loop.RunOnce(0);  // the abandoned connect is no longer watched
  EXPECT_EQ(fake.session.connected, 0);
  EXPECT_FALSE(link.LinkOpen());
}

// The loop runs, so the connect completes through the listener's backlog even without an accept.
// The time-out is stopped, and 10000 fake ms later the link is still connected.
TEST(LinkTcpTimeout, CompletedConnectStopsTheTimeOut) {
  test::FakeSession fake;
  PollEventLoop loop;
  Server server;
  LinkSubsystem link(LinkView::Of(fake.session), loop);
  fake.session.connectionType = LinkKind::kTcp;
  fake.session.ipAddress = "127.0.0.1";
  fake.session.ipPort = server.Port();
  link.Connect();
  ASSERT_TRUE(loop.RunUntil([&] { return link.LinkUp(); }, 5s));
  EXPECT_FALSE(fake.timers.Running(LinkSubsystem::kConnectTimeoutTimer));
  fake.Advance(10000);
  EXPECT_EQ(fake.session.connected, 1);
}

// ---- A kept link to a host name or an IPv6 address

// A link kept by a LinkKeeper on the loop, what befalls it written down.
class KeptLink : public KeeperEvents {
 public:
  // The handler checks keeper for null because the drop test replaces it. The destructor body
  // clears the handler before the members go: keeper first, then loop.
  KeptLink() {
    loop.SetTimerHandler([this](int id) {
      if (keeper) keeper->OnTimer(id);
    });
  }
  ~KeptLink() override { loop.SetTimerHandler(nullptr); }
  void Start(const std::string& host, int port) {
    LinkSettings s;
    s.kind = LinkKind::kTcp;
    s.host = host;
    s.tcpPort = port;
    keeper->Start(s, KeepPolicy{true, 100, 100});
  }
  void OnUp(bool, bool) override { events.push_back("up"); }
  void OnAttemptFailed(const Status& why, bool retrying) override {
    events.push_back("failed: " + why.Reason() + (retrying ? ", retrying" : ""));
  }
  void OnLost(const Status& why, bool) override { events.push_back("lost: " + why.Reason()); }
  void OnBytes(std::string_view bytes) override { received.append(bytes); }
  void OnRecords(std::vector<SerialDataRecord>&) override {}

  PollEventLoop loop;
  std::unique_ptr<LinkKeeper> keeper = std::make_unique<LinkKeeper>(loop, loop, 700, *this);
  std::vector<std::string> events;
  std::string received;
};

// Host names are matched without regard to case, and "::1" and "0:0::1" name the same IPv6
// loopback. Each server listens in the family its host resolves to.
TEST(LinkTcpByName, ANameOrAnIpv6AddressIsConnectedAndItsBytesReceived) {
  for (auto [host, family] : {std::pair{"localhost", AF_INET}, {"LOCALHOST", AF_INET}, {"::1", AF_INET6},
                              {"0:0::1", AF_INET6}}) {
    SCOPED_TRACE(host);
    Server server(4, family);
    // Port 0 means the server could not bind or listen in this family.
    ASSERT_GT(server.Port(), 0) << "no loopback for this family here";
    KeptLink kept;
    kept.Start(host, server.Port());
    // On failure, the number of events recorded so far is shown.
    ASSERT_TRUE(kept.loop.RunUntil([&] { return server.TryAccept() && kept.keeper->IsUp(); }, 5s)) << kept.events.size();
    ASSERT_TRUE(server.Send("[0102]"));
    EXPECT_TRUE(kept.loop.RunUntil([&] { return kept.received == "[0102]"; }, 5s));
    kept.keeper->Send("[PING]");
    EXPECT_EQ(server.Receive(kept.loop, 6), "[PING]");
    // Exactly one event, "up": no failed attempt came before it.
    EXPECT_EQ(kept.events, std::vector<std::string>{"up"});
  }
}

// The lookup runs off the loop's thread; a name that does not resolve is a failed attempt with
// its reason, retried like any other.
TEST(LinkTcpByName, ANameThatDoesNotResolveFailsWithItsReasonAndIsRetried) {
  ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);  // a name server that does not answer is given up soon
  // The .invalid domain never resolves. Depending on the resolver, the reason is either that there
  // is no such host or a temporary failure, so both are accepted.
  KeptLink kept;
  kept.Start("koru-test.invalid", 10001);
  // Right after Start the state is still connecting, because the lookup runs on another thread.
  EXPECT_EQ(kept.keeper->State(), LinkState::kConnecting);
  ASSERT_TRUE(kept.loop.RunUntil([&] { return !kept.events.empty(); }, 10s));
  const std::string& said = kept.events[0];
  EXPECT_TRUE(said == "failed: koru-test.invalid: no such host, retrying" ||
              said == "failed: koru-test.invalid: temporary failure in name resolution, retrying")
      << said;
  EXPECT_EQ(kept.keeper->State(), LinkState::kRetrying);
  // Over 300 ms the keeper retries without reporting again, so there is still exactly one event.
  kept.loop.RunFor(300ms);  // retried, silently
  EXPECT_EQ(kept.events.size(), 1u);
  EXPECT_EQ(kept.keeper->State(), LinkState::kRetrying);
}

// A lookup under way when its link is stopped or dropped says nothing afterwards, and touches
// nothing that is gone.
TEST(LinkTcpByName, ALookupUnderWayIsCancelledByStopAndByTheLinksEnd) {
  Server server;
  // Each of 20 rounds starts a lookup and then either stops the keeper or destroys it and makes a
  // new one, before any lookup can finish.
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "stopped");
    KeptLink kept;
    for (int i = 0; i < 20; ++i) {
      kept.Start("localhost", server.Port());
      if (drop) {
        kept.keeper.reset();
        kept.keeper = std::make_unique<LinkKeeper>(kept.loop, kept.loop, 700, kept);
      } else {
        kept.keeper->Stop();
      }
    }
    kept.loop.RunFor(300ms);
    // The streamed message is built only when the check fails, that is, when events is not empty,
    // so events[0] exists then.
    EXPECT_TRUE(kept.events.empty()) << kept.events[0];
    EXPECT_EQ(kept.keeper->State(), LinkState::kClosed);
  }
}

}  // namespace
}  // namespace koru
