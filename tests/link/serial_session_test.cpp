// The session connected over a serial line: a pseudo-terminal plays the reader.
#include <gtest/gtest.h>

#include "fakes.h"
#include "ids.h"
#include "link_subsystem.h"
#include "poll_event_loop.h"
#include "pty_pair.h"
#include "text.h"

namespace koru {
namespace {

using namespace std::chrono_literals;

class LinkSerialSession : public ::testing::Test {
 protected:
  LinkSerialSession()
      : folder(test::MakeTempFolder()),
        session(Ports{clock, loop, dialogs, controls}, folder, "3.0.8"),
        link(session, loop) {
    loop.SetTimerHandler([this](int id) { session.OnTimer(id); });
    session.connectionType = 0;
    session.serialPort = pty.Path();
    session.devicePath = pty.Path();
  }
  ~LinkSerialSession() override { test::RemoveFolder(folder); }

  void ConnectOk() {
    ASSERT_TRUE(pty.Ok());
    link.Connect();
    ASSERT_EQ(session.connected, 1);
    ASSERT_TRUE(link.Serial().IsOpen());
  }
  // Console lines that say the connection was lost, each checked for its colour.
  int LostLines() const {
    int n = 0;
    for (size_t i = 0; i < session.console.LineCount(); ++i) {
      const ConsoleLine& line = session.console.Line(i);
      if (line.text != link.LostLine()) continue;
      ++n;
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

struct LineCase {
  int speed, parity, stopBits, handshake;
  speed_t wantSpeed;
  bool parityCheck, oddParity, twoStopBits, rtsCts, xonXoff;
};

class LinkSerialLineSettings : public LinkSerialSession,
                               public ::testing::WithParamInterface<LineCase> {};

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

INSTANTIATE_TEST_SUITE_P(
    LinkSerial, LinkSerialLineSettings,
    ::testing::Values(LineCase{9600, 0, 0, 0, B9600, false, false, false, false, false},
                      LineCase{19200, 2, 1, 0, B19200, true, false, true, false, false},
                      LineCase{38400, 1, 2, 1, B38400, true, true, true, true, false},
                      LineCase{57600, 0, 0, 2, B57600, false, false, false, false, true},
                      LineCase{115200, 2, 0, 0, B115200, true, false, false, false, false},
                      // Stored values outside the lists: 9600, no parity, two stop bits, off.
                      LineCase{14400, 7, 5, 9, B9600, false, false, true, false, false}));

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
  EXPECT_EQ(pty.Read(3), std::string("\x00\xA1\x00", 3));
  session.SendAsciiOrder("ABC");
  EXPECT_EQ(pty.Read(3), "ABC");
  EXPECT_EQ(session.connected, 1);
}

TEST_F(LinkSerialSession, DeviceGoingAwayDisconnects) {
  std::vector<int> started;
  session.startPeriodicSlot = [&](int slot) { started.push_back(slot); };
  session.periodic[1].enabled = 1;
  session.responses[2].enabled = 1;
  ConnectOk();
  EXPECT_EQ(started, std::vector<int>{1});
  pty.CloseSlave();
  pty.CloseMaster();
  ASSERT_TRUE(loop.RunUntil([&] { return session.connected == 0; }, 5s));
  EXPECT_FALSE(link.Serial().IsOpen());
  EXPECT_EQ(controls.panes[ids::kPaneStatus], "Status: Disconnected");
  EXPECT_EQ(controls.texts[ids::kConnect], "&Connect");
  EXPECT_TRUE(controls.IsEnabled(ids::kConnectionConfig));
  EXPECT_EQ(session.periodic[1].enabled, 0);
  EXPECT_EQ(session.responses[2].enabled, 0);
  EXPECT_EQ(LostLines(), 1);
  EXPECT_TRUE(dialogs.boxes.empty());
}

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

TEST_F(LinkSerialSession, ReconnectReopensThePort) {
  ConnectOk();
  link.Disconnect();
  EXPECT_FALSE(link.Serial().IsOpen());
  ConnectOk();
  ASSERT_TRUE(pty.Write("[7]"));
  EXPECT_TRUE(loop.RunUntil(
      [&] { return session.console.Text().find("[7]") != std::string::npos; }, 5s));
  EXPECT_EQ(LostLines(), 0);
}

}  // namespace
}  // namespace koru
