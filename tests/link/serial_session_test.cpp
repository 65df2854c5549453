// The session connected over a serial line: a pseudo-terminal plays the reader.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "fakes.h"
#include "ids.h"
#include "link_subsystem.h"
#include "serial_writer.h"
#include "poll_event_loop.h"
#include "pty_pair.h"
#include "text.h"

namespace koru {
namespace {

using namespace std::chrono_literals;

// Wires a CKORUDlg session to a fake clock, fake dialogs and fake controls, a real PollEventLoop
// and a LinkSubsystem. Its serial settings point at the pty slave, so the test plays the device on
// the master.
class LinkSerialSession : public ::testing::Test {
 protected:
  // Members are built in declaration order: pty, clock, loop, dialogs, controls, folder, session,
  // link. So pty.Path() is ready for the body, and folder exists before session takes it.
  LinkSerialSession()
      : folder(test::MakeTempFolder()),
        session(Ports{clock, loop, dialogs, controls}, folder, "3.0.8"),
        link(LinkView::Of(session), loop) {
    // Routes the loop's timers to the session; without it no timer id reaches OnTimer.
    loop.SetTimerHandler([this](int id) { session.OnTimer(id); });
    session.connectionType = LinkKind::kSerial;
    session.serialPort = pty.Path();
    session.devicePath = pty.Path();
  }
  // Removes the temporary folder made by MakeTempFolder in the constructor.
  ~LinkSerialSession() override { test::RemoveFolder(folder); }

  // Precondition for most tests: the pty opened, and Connect left the session connected with the
  // link open.
  void ConnectOk() {
    ASSERT_TRUE(pty.Ok());
    link.Connect();
    ASSERT_EQ(session.connected, 1);
    ASSERT_TRUE(link.LinkOpen());
  }
  // Console lines that say the connection was lost, each checked for its colour.
  int LostLines() const {
    int n = 0;
    for (size_t i = 0; i < session.console.LineCount(); ++i) {
      const ConsoleLine& line = session.console.Line(i);
      // Matches the whole line, including the fixed time prefix every console check here uses, so
      // other text containing the lost line is not counted.
      if (line.text != "09:05:07;" + link.LostLine()) continue;
      ++n;
      // Each counted line must also start grey.
      EXPECT_EQ(line.runs.at(0).colour, colours::kHelpGrey);
    }
    return n;
  }

  test::PtyPair pty;
  test::FakeClock clock;
  PollEventLoop loop;
  test::FakeDialogs dialogs;
  test::FakeControls controls;
  std::string folder;
  CKORUDlg session;
  LinkSubsystem link;
};

// The first four fields are what the session stores. The rest are the speed constant and termios
// bits the master side must report.
struct LineCase {
  int speed, parity, stopBits, handshake;
  speed_t wantSpeed;
  bool parityCheck, oddParity, twoStopBits, rtsCts, xonXoff;
};

class LinkSerialLineSettings : public LinkSerialSession,
                               public ::testing::WithParamInterface<LineCase> {};

// The master reports the terminal settings the session applied to the slave. Eight data bits are
// expected in every case.
TEST_P(LinkSerialLineSettings, VisibleOnTheDeviceSide) {
  const LineCase& c = GetParam();
  session.serialSpeed = c.speed;
  session.parity = c.parity;
  session.stopBits = c.stopBits;
  session.handshake = c.handshake;
  ConnectOk();
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), c.wantSpeed);
  EXPECT_EQ(cfgetispeed(&t), c.wantSpeed);
  EXPECT_EQ((t.c_cflag & CSIZE), tcflag_t(CS8));
  // A pseudo-terminal keeps no PARENB; the parity shows in INPCK and PARODD.
  EXPECT_EQ(bool(t.c_iflag & INPCK), c.parityCheck);
  EXPECT_EQ(bool(t.c_cflag & PARODD), c.oddParity);
  EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.twoStopBits);
  EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.rtsCts);
  EXPECT_EQ(bool(t.c_iflag & IXON), c.xonXoff);
  EXPECT_EQ(bool(t.c_iflag & IXOFF), c.xonXoff);
}

// As the table shows: parity 1 is odd, 2 is even, other values none. Stop bits 0 is one, the other
// values used here give two. Handshake 1 is RTS/CTS, 2 is XON/XOFF, other values off.
INSTANTIATE_TEST_SUITE_P(
    LinkSerial, LinkSerialLineSettings,
    ::testing::Values(LineCase{9600, 0, 0, 0, B9600, false, false, false, false, false},
                      LineCase{19200, 2, 1, 0, B19200, true, false, true, false, false},
                      LineCase{38400, 1, 2, 1, B38400, true, true, true, true, false},
                      LineCase{57600, 0, 0, 2, B57600, false, false, false, false, true},
                      LineCase{115200, 2, 0, 0, B115200, true, false, false, false, false},
                      // Stored values outside the lists: no parity, two stop bits, off.
                      LineCase{9600, 7, 5, 9, B9600, false, false, true, false, false}));

// readLength reaches the listener as readChunkLength. Only the frame "[AB]" reaches the console,
// not the "xx" before it.
TEST_F(LinkSerialSession, ReceivedFramesReachTheConsole) {
  session.readLength = 4;
  ConnectOk();
  EXPECT_EQ(session.listener.readChunkLength, 4);
  ASSERT_TRUE(pty.Write("xx[AB]yy"));
  EXPECT_TRUE(loop.RunUntil(
      [&] { return session.console.Text().find("[AB]") != std::string::npos; }, 5s));
  EXPECT_EQ(session.console.Text().find("xx"), std::string::npos);
}

TEST_F(LinkSerialSession, OrdersGoOutByteForByte) {
  session.handshake = 0;
  session.setDtr = 1;  // a pseudo-terminal refuses DTR: traced, the order still goes
  ConnectOk();
  session.SendBinaryOrder(HexToBytes("00A100"));
  // HexToBytes gives three bytes with zeros in them, so the expected string is built with an
  // explicit length.
  EXPECT_EQ(pty.Read(3), std::string("\x00\xA1\x00", 3));
  session.SendAsciiOrder("ABC");
  EXPECT_EQ(pty.Read(3), "ABC");
  EXPECT_EQ(session.connected, 1);
}

// Closing both pty ends makes the device vanish; the loop must run so the listener notices. The
// checks cover the UI reset, the cleared slot enables, one grey lost line and no dialog box.
TEST_F(LinkSerialSession, DeviceGoingAwayDisconnects) {
  std::vector<int> started;
  session.startPeriodicSlot = [&](int slot) { started.push_back(slot); };
  session.periodic[1].enabled = 1;
  session.responses[2].enabled = 1;
  ConnectOk();
  // Connecting starts each enabled periodic slot through startPeriodicSlot; only slot 1 is enabled
  // here.
  EXPECT_EQ(started, std::vector<int>{1});
  pty.CloseSlave();
  pty.CloseMaster();
  ASSERT_TRUE(loop.RunUntil([&] { return session.connected == 0; }, 5s));
  EXPECT_FALSE(link.LinkOpen());
  EXPECT_EQ(controls.panes[ids::kPaneStatus], "Status: Disconnected");
  EXPECT_EQ(controls.texts[ids::kConnect], "&Connect");
  EXPECT_TRUE(controls.IsEnabled(ids::kConnectionConfig));
  EXPECT_EQ(session.periodic[1].enabled, 0);
  EXPECT_EQ(session.responses[2].enabled, 0);
  EXPECT_EQ(LostLines(), 1);
  EXPECT_TRUE(dialogs.boxes.empty());
}

// The failing write disconnects at once, inside SendAsciiOrder, without waiting for the loop.
TEST_F(LinkSerialSession, WriteToAVanishedDeviceDisconnectsOnce) {
  ConnectOk();
  pty.CloseSlave();
  pty.CloseMaster();
  session.SendAsciiOrder("A");
  EXPECT_EQ(session.connected, 0);
  EXPECT_EQ(controls.panes[ids::kPaneStatus], "Status: Disconnected");
  loop.RunOnce(0);  // a notice the listener may have posted meanwhile changes nothing
  EXPECT_EQ(LostLines(), 1);
  EXPECT_TRUE(dialogs.boxes.empty());
}

// The same LinkSubsystem must reopen the port after a Disconnect, and the new port must receive.
TEST_F(LinkSerialSession, ReconnectReopensThePort) {
  ConnectOk();
  link.Disconnect();
  EXPECT_FALSE(link.LinkOpen());
  ConnectOk();
  ASSERT_TRUE(pty.Write("[7]"));
  EXPECT_TRUE(loop.RunUntil(
      [&] { return session.console.Text().find("[7]") != std::string::npos; }, 5s));
  EXPECT_EQ(LostLines(), 0);
}

// ---- long frames, line settings, the transmit queue

// Console lines, in order.
std::vector<std::string> Lines(const CKORUDlg& s) {
  // Texts only; colours are checked through HasLine.
  std::vector<std::string> lines;
  for (size_t i = 0; i < s.console.LineCount(); ++i) lines.push_back(s.console.Line(i).text);
  return lines;
}

// Only the first line with exactly this text decides, by its first run's colour; false when no
// line matches.
bool HasLine(const CKORUDlg& s, const std::string& text, Colour colour) {
  for (size_t i = 0; i < s.console.LineCount(); ++i)
    if (s.console.Line(i).text == text) return s.console.Line(i).runs.at(0).colour == colour;
  return false;
}

// Every frame is longer than the 12-byte readLength and must still arrive as one line. binaryMode
// shows each frame as hex, so the expected lines are BytesToHex of the frames.
TEST_F(LinkSerialSession, BinaryFramesLongerThanTheBufferLengthArriveWhole) {
  session.readLength = 12;
  session.binaryMode = 1;
  session.readerModeFraming = 1;
  session.listener.frameMode = 1;
  session.addLineFeed = 1;
  ConnectOk();
  const std::string frames[] = {"[123456789012]", "[0A0B0C0D0E0F101112]",
                                "[" + std::string(198, 'Z') + "]"};
  ASSERT_EQ(frames[0].size() + frames[1].size() + frames[2].size(), 14u + 20u + 200u);
  for (const std::string& f : frames) ASSERT_TRUE(pty.Write(f));
  std::vector<std::string> expected;
  for (const std::string& f : frames) expected.push_back(BytesToHex(f));
  // A line feed opens an empty line: the three frames are there once the third is filled.
  ASSERT_TRUE(loop.RunUntil(
      [&] { return session.console.LineCount() >= 3 && !session.console.Line(2).text.empty(); }, 5s));
  std::vector<std::string> got = Lines(session);
  // Drops the empty line opened by the last line feed.
  got.resize(3);
  EXPECT_EQ(got, expected);
}

// 250000 has no standard speed constant. The parameters pane must start with the path and that
// speed, and an empty console means no refusal line was written.
TEST_F(LinkSerialSession, AnyLineSpeedRunsTheLine) {
  session.serialSpeed = 250000;
  ConnectOk();
  EXPECT_EQ(link.LineSettings().speed, 250000);
  EXPECT_EQ(controls.panes[ids::kPaneParameters].find(pty.Path() + ",250000,"), 0u);
  EXPECT_EQ(session.console.Text(), "");  // nothing refused
}

// While connected, the pane shows what the line really runs (Parity=None). After Disconnect it
// shows the stored setting (Parity=Even) again.
TEST_F(LinkSerialSession, RefusedLineSettingsAreSaidAndNotClaimed) {
  session.parity = 2;  // a pseudo-terminal keeps no parity
  ConnectOk();
  EXPECT_TRUE(HasLine(session, "09:05:07;Connection to " + pty.Path() + ": the device refused parity Even",
                      colours::kHelpGrey))
      << session.console.Text();
  EXPECT_NE(controls.panes[ids::kPaneParameters].find("Parity=None"), std::string::npos);
  link.Disconnect();  // disconnected, the pane shows the settings again
  EXPECT_NE(controls.panes[ids::kPaneParameters].find("Parity=Even"), std::string::npos);
}

// The device side of a pty under XON/XOFF: the test holds the line with XOFF.
class LinkSerialFlowControl : public LinkSerialSession {
 protected:
  // Handshake 2 is XON/XOFF. SetUp waits until the link's descriptor stops being writable, so
  // every test starts with output held.
  void SetUp() override {
    session.handshake = 2;
    ConnectOk();
    ASSERT_TRUE(pty.Write("\x13"));  // XOFF
    // The line discipline stops output once it has seen the XOFF.
    ASSERT_TRUE(loop.RunUntil(
        [&] {
          pollfd p{link.Descriptor(), POLLOUT, 0};
          return poll(&p, 1, 0) == 0;
        },
        5s));
  }
  // What the device receives, the loop running meanwhile so that the queue is written.
  std::string DeviceReads(size_t n, std::chrono::milliseconds limit) {
    // Reads at most the bytes still missing, so nothing past n is taken. Polling with a zero
    // timeout inside the predicate keeps the loop free to write the queue. It returns fewer bytes
    // when limit passes.
    std::string got;
    loop.RunUntil(
        [&] {
          pollfd p{pty.Master(), POLLIN, 0};
          char buffer[4096];
          if (poll(&p, 1, 0) > 0) {
            ssize_t r = ::read(pty.Master(), buffer, std::min(sizeof buffer, n - got.size()));
            if (r > 0) got.append(buffer, size_t(r));
          }
          return got.size() >= n;
        },
        limit);
    return got;
  }
};

// Twenty 8-byte orders, "ORDER00;" to "ORDER19;", make 160 queued bytes. "[RX]" must still reach
// the console while output is held.
TEST_F(LinkSerialFlowControl, XoffHoldsTheQueueNotTheWindowAndXonReleasesItInOrder) {
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string order = Format("ORDER%02d;", i);
    EXPECT_TRUE(session.SendOrder(order, colours::kManualAscii, order));
    expected += order;
  }
  EXPECT_EQ(link.Queued(), expected.size());
  // Held well past the old 3 s write bound: the window keeps receiving, nothing is dropped.
  ASSERT_TRUE(pty.Write("[RX]"));
  EXPECT_TRUE(loop.RunUntil([&] { return session.console.Text().find("[RX]") != std::string::npos; }, 5s));
  // No byte may arrive within 3.5 s while held, and the queue must stay whole.
  EXPECT_EQ(DeviceReads(1, 3500ms), "");
  EXPECT_EQ(link.Queued(), expected.size());
  ASSERT_TRUE(pty.Write("\x11"));  // XON
  // After XON all 160 bytes arrive in order and the queue empties.
  EXPECT_EQ(DeviceReads(expected.size(), 5s), expected);
  EXPECT_EQ(link.Queued(), 0u);
  EXPECT_EQ(session.connected, 1);
}

// The 10 bytes queued under XOFF are dropped by Disconnect, and the count is written in grey.
TEST_F(LinkSerialFlowControl, DisconnectingDropsTheQueueAndSaysHowMuch) {
  session.SendOrder("ABCDEFGHIJ", colours::kManualAscii, "ABCDEFGHIJ");
  link.Disconnect();
  EXPECT_TRUE(HasLine(session, "09:05:07;10 bytes not sent", colours::kHelpGrey)) << session.console.Text();
}

// The queue holds kQueueLimit - 4 bytes, then "AB" brings it to kQueueLimit - 2. Another 4 bytes
// would make kQueueLimit + 2, so that order is refused. Exactly one line, the grey refusal, is
// added, and the order is neither echoed nor queued.
TEST_F(LinkSerialFlowControl, AnOrderPastTheQueueCapIsNeitherEchoedNorSent) {
  session.SendAsciiOrder(std::string(SerialWriter::kQueueLimit - 4, 'q'));
  EXPECT_TRUE(session.SendOrder("AB", colours::kManualAscii, "AB"));  // still fits
  const size_t before = session.console.LineCount();
  EXPECT_FALSE(session.SendOrder("0200FF03", colours::kPeriodicBinary, HexToBytes("0200FF03")));
  EXPECT_EQ(session.console.LineCount(), before + 1);
  EXPECT_TRUE(HasLine(session,
                      Format("Order not sent (4 bytes): the send queue is full (%zu bytes wait)",
                             SerialWriter::kQueueLimit - 2),
                      colours::kHelpGrey))
      << session.console.Line(session.console.LineCount() - 1).text;
  EXPECT_FALSE(HasLine(session, "0200FF03", colours::kPeriodicBinary));
  EXPECT_EQ(link.Queued(), SerialWriter::kQueueLimit - 2);
}

// ---- reconnecting: socat makes the device, with a stable link name, and takes it away

class SocatDevice {
 public:
  explicit SocatDevice(std::string folder) : folder_(std::move(folder)) {}
  ~SocatDevice() { Stop(); }
  std::string DevicePath() const { return folder_ + "/dev"; }
  std::string PeerPath() const { return folder_ + "/peer"; }
  // The child runs socat with two raw pty ends, linked at dev and peer; exit code 127 means exec
  // failed. The parent waits up to 500 × 10 ms for both links and returns false if they do not
  // appear.
  bool Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string a = "pty,raw,echo=0,link=" + DevicePath();
      const std::string b = "pty,raw,echo=0,link=" + PeerPath();
      execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      if (access(DevicePath().c_str(), F_OK) == 0 && access(PeerPath().c_str(), F_OK) == 0) return true;
      usleep(10000);
    }
    return false;
  }
  // SIGTERM, then reaping the child, then unlinking both paths, so the device path is gone.
  // Resetting pid_ makes a second call, such as the destructor's, do nothing.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    unlink(DevicePath().c_str());
    unlink(PeerPath().c_str());
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

// One run covers a first unplug with retries, restoration, a second unplug, and an operator
// Disconnect that ends the retries.
TEST_F(LinkSerialSession, ReconnectsWhenTheDeviceComesBackAndDisconnectStopsIt) {
  SocatDevice device(folder);
  ASSERT_TRUE(device.Start()) << "socat is needed (scripts/setup.sh)";
  session.serialPort = session.devicePath = device.DevicePath();
  session.autoReconnect = 1;
  std::vector<int> started;
  session.startPeriodicSlot = [&](int slot) { started.push_back(slot); };
  session.periodic[2].enabled = 1;
  link.Connect();
  ASSERT_EQ(session.connected, 1);
  EXPECT_EQ(started, std::vector<int>{2});

  device.Stop();  // unplugged
  // With autoReconnect the link starts retrying instead of disconnecting. connected stays 1, the
  // slot stays enabled and the button still offers Disconnect.
  ASSERT_TRUE(loop.RunUntil([&] { return link.Reconnecting(); }, 5s));
  const std::string name = "Connection to " + device.DevicePath();
  EXPECT_TRUE(HasLine(session, "09:05:07;" + name + " lost, reconnecting", colours::kHelpGrey));
  EXPECT_EQ(session.connected, 1);
  EXPECT_EQ(session.periodic[2].enabled, 1);  // kept for when it is back
  EXPECT_EQ(controls.panes[ids::kPaneStatus], "Status: Reconnecting");
  EXPECT_EQ(controls.texts[ids::kConnect], "&Disconnect");
  EXPECT_FALSE(session.SendOrder("AB", colours::kManualAscii, "AB"));  // not echoed as sent

  ASSERT_TRUE(device.Start());  // plugged back
  ASSERT_TRUE(loop.RunUntil([&] { return link.LinkUp(); }, 5s));
  EXPECT_TRUE(HasLine(session, "09:05:07;" + name + " restored", colours::kHelpGrey));
  EXPECT_EQ(controls.panes[ids::kPaneStatus], "Status: Connected");
  // Restoration starts the enabled slot again, hence slot 2 twice.
  EXPECT_EQ(started, (std::vector<int>{2, 2}));
  {
    // The outside peer talks through the other end of socat's pair.
    int peer = ::open(device.PeerPath().c_str(), O_RDWR | O_NOCTTY);
    // Bytes written on socat's other end reach the session's console.
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::write(peer, "[BACK]", 6), 6);
    EXPECT_TRUE(loop.RunUntil([&] { return session.console.Text().find("[BACK]") != std::string::npos; }, 5s));
    ::close(peer);
  }

  device.Stop();
  ASSERT_TRUE(loop.RunUntil([&] { return link.Reconnecting(); }, 5s));
  link.Disconnect();  // the operator's Disconnect ends the retries
  EXPECT_FALSE(link.Reconnecting());
  ASSERT_TRUE(device.Start());
  // The predicate is always false, so the loop just runs for 1.5 s; with retries ended, the
  // returned device must not be reopened.
  loop.RunUntil([] { return false; }, 1500ms);
  EXPECT_EQ(session.connected, 0);
  EXPECT_FALSE(link.LinkOpen());
  EXPECT_EQ(controls.panes[ids::kPaneStatus], "Status: Disconnected");
}

// Without autoReconnect a lost device gives a plain disconnect: no retries and one lost line.
TEST_F(LinkSerialSession, WithoutReconnectALostDeviceStaysDisconnected) {
  session.autoReconnect = 0;
  ConnectOk();
  pty.CloseSlave();
  pty.CloseMaster();
  ASSERT_TRUE(loop.RunUntil([&] { return session.connected == 0; }, 5s));
  EXPECT_FALSE(link.Reconnecting());
  EXPECT_EQ(LostLines(), 1);
}

}  // namespace
}  // namespace koru
