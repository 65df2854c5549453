// Connection management against the fakes: connect and disconnect steps, the status line,
// addresses, times, port names and the port list.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fakes.h"
#include "ids.h"
#include "ip_address.h"
#include "link_subsystem.h"
#include "serial.h"
#include "poll_event_loop.h"
#include "pty_pair.h"
#include "serial_ports.h"
#include "text.h"

namespace koru {
namespace {

namespace fs = std::filesystem;

// ---- texts

struct IpCase {
  const char* text;
  std::optional<uint32_t> value;
};

TEST(LinkIpAddress, ParseIpAddressText) {
  const IpCase cases[] = {
      {"10.0.0.5", 0x0A000005u},
      {"192.168.1.300", 0xC0A8012Cu},  // each part cut to 8 bits: 192.168.1.44
      {"255.255.255.255", 0xFFFFFFFFu},
      {"-1.0.0.0", 0xFF000000u},
      {"1.2.3.4.5", 0x01020304u},  // the last part is read up to its first non-digit
      {"a.b.c.d", 0u},
      {"...", 0u},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIpAddressText(c.text), c.value) << c.text;
}

TEST(LinkIpAddress, FormatIpAddressText) {
  EXPECT_EQ(FormatIpAddressText(0x0A000005u), "10.0.0.5");
  EXPECT_EQ(FormatIpAddressText(0xC0A8012Cu), "192.168.1.44");
  EXPECT_EQ(FormatIpAddressText(0u), "0.0.0.0");
  EXPECT_EQ(FormatIpAddressText(0xFFFFFFFFu), "255.255.255.255");
}

TEST(LinkTimes, FormatSecondsOfDay) {
  const std::pair<int, const char*> cases[] = {
      {0, "00:00:00"},      {3661, "01:01:01"},         {86399, "23:59:59"},
      {86400, "00:00:00"},  {86400 + 3661, "01:01:01"}, {60, "00:01:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatSecondsOfDay(seconds), text) << seconds;
}

TEST(LinkSerialNames, LinuxDeviceOfAStoredName) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM1", "/dev/ttyS0"},     {"COM9", "/dev/ttyS8"},
      {"\\\\.\\COM10", "/dev/ttyS9"}, {"com3", "/dev/ttyS2"},
      {"COMX", "COMX"},           {"COM0", "COM0"},
      {"\\\\.\\COMX1", "COMX1"},  {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/pts/3", "/dev/pts/3"},
  };
  for (const auto& [stored, device] : cases) EXPECT_EQ(LinuxSerialDevice(stored), device) << stored;
}

// ---- the port list

class LinkPortList : public ::testing::Test {
 protected:
  void SetUp() override { root = test::MakeTempFolder(); }
  void TearDown() override { test::RemoveFolder(root); }
  // A tty entry; device is the folder its device link points to (none: no link).
  void Tty(const std::string& name, const std::string& device, const char* type = nullptr) {
    fs::create_directories(root + "/class/tty/" + name);
    if (!device.empty()) {
      fs::create_directories(root + "/devices/" + device);
      fs::create_directory_symlink(root + "/devices/" + device, root + "/class/tty/" + name + "/device");
    }
    if (type) test::WriteFile(root + "/class/tty/" + name + "/type", std::string(type) + "\n");
  }
  std::string root;
};

TEST_F(LinkPortList, ListsRealPortsSorted) {
  Tty("ttyUSB0", "pci0/usb1/1-1");
  Tty("ttyS1", "platform/serial8250", "0");  // registered, no hardware behind it
  Tty("ttyS0", "pnp0/00:04", "4");
  Tty("ttyACM0", "pci0/usb1/1-2");
  Tty("console", "virtual/tty/console");
  Tty("tty0", "");
  EXPECT_EQ(ListSerialPorts(root + "/class/tty", "/dev"),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
}

TEST_F(LinkPortList, MissingFolderGivesNoPorts) {
  EXPECT_TRUE(ListSerialPorts(root + "/nothing-here").empty());
}

TEST(LinkPortListOfThisMachine, HoldsNoVirtualTerminal) {
  for (const std::string& port : ListSerialPorts()) {
    EXPECT_EQ(port.rfind("/dev/", 0), 0u) << port;
    EXPECT_NE(port, "/dev/console");
    EXPECT_NE(port, "/dev/ptmx");
    EXPECT_NE(port, "/dev/tty0");
  }
}

// ---- connecting and disconnecting through the Connect check box

class LinkConnection : public ::testing::Test {
 protected:
  LinkConnection() : link(LinkView::Of(fake.session), loop) {
    session.connectionType = LinkKind::kSerial;
    fake.controls.onRead = [this] { session.connected = checkBox; };
  }
  // The operator clicks the Connect check box, which then shows `ticked`.
  void Click(int ticked) {
    checkBox = ticked;
    EXPECT_TRUE(session.Command(ids::kConnect));
  }

  test::FakeSession fake;
  CKORUDlg& session = fake.session;
  PollEventLoop loop;
  LinkSubsystem link;
  int checkBox = 0;
};

TEST_F(LinkConnection, RegistersItsCommands) {
  EXPECT_TRUE(session.HasCommand(ids::kConnect));
  EXPECT_TRUE(session.HasCommand(ids::kConnectionConfig));
  EXPECT_EQ(session.transport, &link);
}

TEST_F(LinkConnection, FailedSerialOpenShowsTheMessageAndStaysDisconnected) {
  // The box names the file that holds the port and gives the reason on a second line; the
  // console and the log get the same failure as a timed grey line.
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  CSerial holder;  // another program holds the port
  ASSERT_TRUE(holder.Open(pty.Path()));
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/ttyKORU", "no such device"},
      {"COM250", "no such device"},  // /dev/ttyS249
      {"/dev/null", "not a serial device"},
      {pty.Path(), "busy: locked by another program"},
  };
  for (const auto& [port, reason] : cases) {
    fake.dialogs.boxes.clear();
    session.console.Clear();
    session.serialPort = port;
    session.RecomputeDevicePath();
    session.enterTargetButton = 1005;
    Click(1);
    EXPECT_EQ(fake.dialogs.Texts(),
              std::vector<std::string>{"Error opening " + port + " serial port. Check KORU.cfg file\n" + reason});
    EXPECT_NE(fake.ConsoleText().find("09:05:07;Connection to " + port + " failed: " + reason), std::string::npos)
        << fake.ConsoleText();
    EXPECT_EQ(session.connected, 0);
    EXPECT_EQ(session.enterTargetButton, -1);
    EXPECT_EQ(fake.controls.texts[ids::kConnect], "&Connect");
    EXPECT_TRUE(fake.controls.IsEnabled(ids::kConnectionConfig));
    EXPECT_TRUE(fake.controls.IsEnabled(ids::kSaveConfig));
    EXPECT_FALSE(fake.timers.Running(ids::kTimerConnectionClock));
    EXPECT_EQ(fake.controls.panes[ids::kPaneStatus], "Status: Disconnected");
  }
}

// An unattended start has nobody to click a box: the timed grey line alone says it.
TEST_F(LinkConnection, FailedSerialOpenOfAnUnattendedStartIsOnlyALine) {
  session.unattendedStart = true;
  session.serialPort = "/nonexistent/ttyKORU";
  session.RecomputeDevicePath();
  Click(1);
  EXPECT_TRUE(fake.dialogs.boxes.empty());
  EXPECT_NE(fake.ConsoleText().find("09:05:07;Connection to /nonexistent/ttyKORU failed: no such device"),
            std::string::npos);
  EXPECT_EQ(session.connected, 0);
}

// The dialout hint only where it helps: a device of that group; else the owner and the mode.
TEST(LinkSerialReason, PermissionDeniedNamesWhatHoldsTheDevice) {
  EXPECT_EQ(SerialOpenReason(EACCES), "permission denied");
  const std::string folder = test::MakeTempFolder();
  const std::string device = folder + "/ttyFAKE";
  test::WriteFile(device, "");
  ASSERT_EQ(::chmod(device.c_str(), 0600), 0);
  const passwd* me = ::getpwuid(::getuid());
  const group* mine = ::getgrgid(::getgid());
  ASSERT_TRUE(me && mine);
  EXPECT_EQ(SerialOpenReason(EACCES, device),
            std::string("permission denied (owner ") + me->pw_name + ":" + mine->gr_name + ", mode 0600)");
  if (const group* dialout = ::getgrnam("dialout"); dialout && ::chown(device.c_str(), -1, dialout->gr_gid) == 0) {
    EXPECT_EQ(SerialOpenReason(EPERM, device), "permission denied (the user needs to be in the dialout group)");
  }
  test::RemoveFolder(folder);
}

TEST_F(LinkConnection, ConnectAndDisconnectSteps) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  session.serialPort = pty.Path();
  session.RecomputeDevicePath();
  fake.clock.Set(9, 5, 7);
  int hookRuns = 0;
  session.onConnectionOpened.push_back([&] { ++hookRuns; });
  std::vector<int> started;
  session.startPeriodicSlot = [&](int slot) { started.push_back(slot); };
  session.periodic[0].enabled = 1;
  session.periodic[2].enabled = 1;
  session.responses[1].enabled = 1;
  session.responses[3].enabled = 1;
  const int writesBefore = fake.controls.writes;

  Click(1);
  ASSERT_EQ(session.connected, 1);
  EXPECT_TRUE(fake.dialogs.boxes.empty());
  EXPECT_EQ(fake.controls.texts[ids::kConnect], "&Disconnect");
  EXPECT_FALSE(fake.controls.IsEnabled(ids::kConnectionConfig));
  EXPECT_FALSE(fake.controls.IsEnabled(ids::kSaveConfig));
  EXPECT_EQ(fake.timers.Period(ids::kTimerConnectionClock), 1000);
  EXPECT_EQ(session.connectionStart, 9 * 3600 + 5 * 60 + 7);
  EXPECT_EQ(session.receivePath.timeOfDay, "09:05:07");
  EXPECT_EQ(session.elapsedTimeText, "00:00:00");
  EXPECT_EQ(fake.controls.panes[ids::kPaneConnectionTime], "Connection Time: 00:00:00");
  EXPECT_EQ(fake.controls.panes[ids::kPaneStatus], "Status: Connected");
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(started, (std::vector<int>{0, 2}));
  EXPECT_GT(fake.controls.writes, writesBefore);

  fake.Advance(61000);
  EXPECT_EQ(fake.controls.panes[ids::kPaneConnectionTime], "Connection Time: 00:01:01");

  Click(0);
  EXPECT_EQ(session.connected, 0);
  EXPECT_FALSE(link.LinkOpen());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(session.periodic[size_t(i)].enabled, 0) << i;
    EXPECT_EQ(session.responses[size_t(i)].enabled, 0) << i;
  }
  EXPECT_EQ(fake.controls.texts[ids::kConnect], "&Connect");
  EXPECT_TRUE(fake.controls.IsEnabled(ids::kConnectionConfig));
  EXPECT_TRUE(fake.controls.IsEnabled(ids::kSaveConfig));
  EXPECT_FALSE(fake.timers.Running(ids::kTimerConnectionClock));
  EXPECT_EQ(fake.controls.panes[ids::kPaneStatus], "Status: Disconnected");
  // The last connection time stays shown.
  EXPECT_EQ(fake.controls.panes[ids::kPaneConnectionTime], "Connection Time: 00:01:01");
}

// With Reconnect ticked, a device that is not there yet (a USB reader not plugged) is waited
// for: one line when the retries start, one when the link is up, the outage counted in pane 1.
TEST_F(LinkConnection, FirstConnectIsRetriedUntilTheDeviceIsThere) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const std::string folder = test::MakeTempFolder();
  const std::string devicePath = folder + "/ttyREADER";  // appears later, as a udev link does
  session.autoReconnect = 1;
  session.serialPort = devicePath;
  session.RecomputeDevicePath();
  std::vector<int> started;
  session.startPeriodicSlot = [&](int slot) { started.push_back(slot); };
  session.periodic[1].enabled = 1;
  Click(1);
  EXPECT_TRUE(fake.dialogs.boxes.empty());
  EXPECT_EQ(session.connected, 1);
  EXPECT_EQ(fake.controls.panes[ids::kPaneStatus], "Status: Reconnecting");
  EXPECT_EQ(fake.controls.texts[ids::kConnect], "&Disconnect");
  fake.Advance(3000);
  EXPECT_EQ(fake.controls.panes[ids::kPaneConnectionTime], "Down Time: 00:00:03");
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(session.console.Text(), "09:05:07;Connection to " + devicePath + " failed: no such device, retrying\n");

  ASSERT_EQ(::symlink(pty.Path().c_str(), devicePath.c_str()), 0);
  fake.Advance(1000);
  EXPECT_EQ(fake.controls.panes[ids::kPaneStatus], "Status: Connected");
  EXPECT_EQ(session.console.Text(), "09:05:07;Connection to " + devicePath + " failed: no such device, retrying\n"
                                    "09:05:11;Connection to " + devicePath + " established\n");
  EXPECT_EQ(started, std::vector<int>{1});
  fake.Advance(5000);
  EXPECT_EQ(fake.controls.panes[ids::kPaneConnectionTime], "Connection Time: 00:00:05");  // from the link's start

  // Lost, retried, restored: pane 1 counts the outage, then the connection again from the restore.
  ASSERT_EQ(::unlink(devicePath.c_str()), 0);
  pty.CloseMaster();
  ASSERT_TRUE(loop.RunUntil([&] { return fake.controls.panes[ids::kPaneStatus] == "Status: Reconnecting"; },
                            std::chrono::seconds(5)));
  fake.Advance(2000);
  EXPECT_EQ(fake.controls.panes[ids::kPaneConnectionTime], "Down Time: 00:00:02");
  Click(0);  // Disconnect ends the retries
  EXPECT_FALSE(fake.timers.Running(LinkSubsystem::kReconnectTimer));
  EXPECT_EQ(fake.controls.panes[ids::kPaneStatus], "Status: Disconnected");
  test::RemoveFolder(folder);
}

// A connect that fails without Reconnect leaves pane 1 as it was: a failed attempt has no time.
TEST_F(LinkConnection, FailedConnectKeepsNoConnectionTime) {
  session.serialPort = "/nonexistent/ttyKORU";
  session.RecomputeDevicePath();
  fake.controls.panes[ids::kPaneConnectionTime] = "Connection Time: -";
  Click(1);
  fake.Advance(3000);
  EXPECT_EQ(fake.controls.panes[ids::kPaneConnectionTime], "Connection Time: -");
  EXPECT_FALSE(fake.timers.Running(ids::kTimerConnectionClock));
}

TEST_F(LinkConnection, SendWithoutAnOpenLinkIsHarmless) {
  session.connectionType = LinkKind::kSerial;
  link.SendBytes("A");
  session.connectionType = LinkKind::kTcp;
  link.SendBytes("A");
  EXPECT_EQ(session.connected, 0);
  EXPECT_TRUE(fake.dialogs.boxes.empty());
}

}  // namespace
}  // namespace koru
