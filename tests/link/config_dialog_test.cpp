// The "Connection Configuration" dialog: its form model, and the data flow between the
// session and the dialog through the Config button.
#include <gtest/gtest.h>

#include "config_connexion.h"
#include "fakes.h"
#include "ids.h"
#include "link_subsystem.h"
#include "poll_event_loop.h"

namespace koru {
namespace {

using Form = CConfigConnexion;

// ---- the form model

Form Opened(std::vector<std::string> ports, std::string portName, int handshake = 0,
            int type = 0) {
  // The stored values are set before OnInit because OnInit derives the port list, portIndex and
  // the other selections from them; setting them afterwards would leave those derived fields
  // stale.
  Form f;
  f.portName = std::move(portName);
  f.handshake = handshake;
  f.connectionType = type;
  f.OnInit(std::move(ports));
  return f;
}

// The stored port is never replaced: present, absent, a pty, a stable name or COMn.
TEST(LinkConfigForm, PortSelectionWhenOpening) {
  const std::vector<std::string> ports = {"/dev/ttyS0", "/dev/ttyUSB0",
                                          "/dev/serial/by-id/usb-KORU_Reader_01-if00"};
  struct Case {
    const char* stored;
    int index;
    size_t listed;
  };
  // A stored name already in the list keeps its list position and the list stays at three entries.
  // Any other non-empty name is appended at index 3, so the list grows to four. "/dev/TTYusb0"
  // differs from "/dev/ttyUSB0" only by case and is still appended. An empty name selects nothing
  // (-1) and adds no entry.
  const Case cases[] = {
      {"/dev/ttyUSB0", 1, 3},
      {"/dev/serial/by-id/usb-KORU_Reader_01-if00", 2, 3},
      {"/dev/TTYusb0", 3, 4},  // paths are case-sensitive: shown as stored
      {"COM1", 3, 4},
      {"/dev/pts/7", 3, 4},
      {"/tmp/koru-sim-link", 3, 4},
      {"", -1, 3},
  };
  for (const Case& c : cases) {
    Form f = Opened(ports, c.stored);
    EXPECT_EQ(f.portName, c.stored);
    EXPECT_EQ(f.portIndex, c.index) << c.stored;
    ASSERT_EQ(f.ports.size(), c.listed) << c.stored;
    if (c.index >= 0) {
      EXPECT_EQ(f.ports[size_t(c.index)], c.stored);
    }
    // Switching IP and back, and OK, keep it.
    f.OnRadio(1);
    // A round trip to the IP link and back must not touch portName, and OnOk must still accept it.
    f.OnRadio(0);
    ASSERT_TRUE(f.OnOk());
    EXPECT_EQ(f.portName, c.stored);
  }
  // With an empty port list the stored name is still kept.
  Form f = Opened({}, "COM1");  // no port at all: the name stays
  EXPECT_EQ(f.portName, "COM1");

  // OnPortSelected copies ports[i] into portName. OnPortEdited keeps the typed text and sets
  // portIndex to that text's list position, or -1 when it is absent: "/dev/pts/12" gives -1 and
  // "/dev/ttyS0" gives 0.
  f = Opened(ports, "/dev/ttyS0");
  f.OnPortSelected(1);
  EXPECT_EQ(f.portName, "/dev/ttyUSB0");
  f.OnPortEdited("/dev/pts/12");  // typed: kept as typed
  EXPECT_EQ(f.portName, "/dev/pts/12");
  EXPECT_EQ(f.portIndex, -1);
  f.OnPortEdited("/dev/ttyS0");
  EXPECT_EQ(f.portIndex, 0);
}

TEST(LinkConfigForm, AnyTypedSpeedIsTakenAndOtherTextsRefused) {
  // Speeds outside the list are accepted, surrounding spaces are trimmed, and 16000000 is the
  // largest value taken.
  const std::pair<const char*, int> taken[] = {{"250000", 250000}, {"14400", 14400},
                                               {" 9600 ", 9600}, {"16000000", 16000000}};
  for (auto [text, speed] : taken) {
    Form f = Opened({}, "COM1");
    f.OnSpeedEdited(text);
    ASSERT_TRUE(f.OnOk()) << text;
    EXPECT_EQ(f.speed, speed);
  }
  // Each refused text leaves speed at its opened value of 9600 and points errorControl at the
  // speed list. The refused texts cover empty, non-numeric, zero, one above the limit, negative
  // and an inner space.
  for (const char* text : {"", "fast", "0", "16000001", "-9600", "96 00"}) {
    Form f = Opened({}, "COM1");
    f.OnSpeedEdited(text);
    EXPECT_FALSE(f.OnOk()) << text;
    EXPECT_EQ(f.errorText, "Please enter an integer between 1 and 16000000.");
    EXPECT_EQ(f.errorControl, Form::kSpeedList);
    EXPECT_EQ(f.speed, 9600);
    // On the IP link OnOk no longer checks the speed text, so the same bad text is accepted.
    f.OnRadio(1);  // the IP link does not use it: the speed keeps its value
    f.ipPortText = "10001";
    EXPECT_TRUE(f.OnOk()) << text;
    EXPECT_EQ(f.speed, 9600);
  }
}

TEST(LinkConfigForm, ListsSelectTheCurrentValues) {
  Form f;
  f.speed = 57600;
  f.parity = 2;
  f.stopBits = 1;
  f.handshake = 2;
  f.readLength = 7;
  f.ipPort = 10001;
  // OnInit maps values to list positions: 57600 is index 3. It also writes the numeric fields into
  // their edit texts.
  f.OnInit({});
  EXPECT_EQ(f.speedIndex, 3);
  EXPECT_EQ(f.parityIndex, 2);
  EXPECT_EQ(f.stopBitsIndex, 1);
  EXPECT_EQ(f.controlIndex, 2);
  EXPECT_EQ(f.readLengthText, "7");
  EXPECT_EQ(f.ipPortText, "10001");

  // A speed with no list entry gets index -1 and is shown only in speedText.
  f.speed = 14400;  // not in the list: nothing selected, the text shows it
  f.OnInit({});
  EXPECT_EQ(f.speedIndex, -1);
  EXPECT_EQ(f.speedText, "14400");

  // Index 1 of the speed list is 19200.
  f.OnSpeedSelected(1);
  EXPECT_EQ(f.speed, 19200);
  f.OnParitySelected(1);
  EXPECT_EQ(f.parity, 1);
  f.OnStopBitsSelected(2);
  EXPECT_EQ(f.stopBits, 2);
  f.OnIpAddressChanged(0x0A000005u);
  EXPECT_EQ(f.ipAddress, 0x0A000005u);
}

TEST(LinkConfigForm, EnablingFollowsTheConnectionTypeAndControl) {
  // Serial link with no handshake: the serial controls and the line options are enabled, and the
  // IP fields are greyed.
  Form f = Opened({}, "COM1", 0, 0);
  EXPECT_TRUE(f.IsEnabled(Form::kPortList));
  EXPECT_TRUE(f.IsEnabled(Form::kReadLengthEdit));
  EXPECT_FALSE(f.IsEnabled(Form::kIpAddress));
  EXPECT_FALSE(f.IsEnabled(Form::kIpPortEdit));
  EXPECT_TRUE(f.IsEnabled(Form::kSetDtr));

  // OnRadio(1) switches to the IP link, which greys every serial control and enables only the
  // address and port.
  f.OnRadio(1);
  EXPECT_EQ(f.connectionType, 1);
  for (int id : {Form::kPortList, Form::kSpeedList, Form::kParityList, Form::kStopBitsList,
                 Form::kControlList, Form::kReadLengthEdit, Form::kSetRts, Form::kSetDtr})
    EXPECT_FALSE(f.IsEnabled(id)) << id;
  EXPECT_TRUE(f.IsEnabled(Form::kIpAddress));
  EXPECT_TRUE(f.IsEnabled(Form::kIpPortEdit));

  f.OnRadio(0);
  EXPECT_TRUE(f.IsEnabled(Form::kSetRts));

  // Opened with a handshake: the lines are greyed, their values untouched.
  f = Opened({}, "COM1", 1, 0);
  f.setDtr = true;
  EXPECT_FALSE(f.IsEnabled(Form::kSetRts));
  EXPECT_FALSE(f.IsEnabled(Form::kSetDtr));
  EXPECT_TRUE(f.setDtr);
}

TEST(LinkConfigForm, ChoosingAHandshakeClearsTheLineOptions) {
  Form f = Opened({}, "COM1");
  f.setRts = f.setDtr = true;
  // Unlike opening with a handshake, selecting one clears both line options. Selecting 0 again
  // re-enables them but leaves them unticked.
  f.OnControlSelected(1);
  EXPECT_EQ(f.handshake, 1);
  EXPECT_FALSE(f.setRts);
  EXPECT_FALSE(f.setDtr);
  EXPECT_FALSE(f.IsEnabled(Form::kSetRts));
  f.OnControlSelected(0);
  EXPECT_EQ(f.handshake, 0);
  EXPECT_TRUE(f.IsEnabled(Form::kSetRts));
  EXPECT_TRUE(f.IsEnabled(Form::kSetDtr));
  EXPECT_FALSE(f.setDtr);  // enabled again, not ticked again
}

// One row of the OK validation table: the link type, the two edit texts, and the expected result
// and stored values.
struct OkCase {
  int type;
  const char* readLength;
  const char* ipPort;
  bool accepted;
  int errorControl;
  int wantReadLength, wantIpPort;  // after OnOk (the old values 12 and 10001 when refused)
};

TEST(LinkConfigForm, OkValidatesTheEditsOfTheChosenLink) {
  // A read length from 0 to 255 and an IP port from 1 to 65535 are accepted, with spaces trimmed.
  // Only the edit of the chosen link is checked; a refusal leaves both stored numbers unchanged.
  const OkCase cases[] = {
      {0, "0", "10001", true, 0, 0, 10001},
      {0, " 255 ", "10001", true, 0, 255, 10001},
      {0, "256", "10001", false, Form::kReadLengthEdit, 12, 10001},
      {0, "-1", "10001", false, Form::kReadLengthEdit, 12, 10001},
      {0, "", "10001", false, Form::kReadLengthEdit, 12, 10001},
      {0, "12a", "10001", false, Form::kReadLengthEdit, 12, 10001},
      {0, "20", "0", true, 0, 20, 10001},  // the disabled IP port keeps its value
      {1, "12", "65535", true, 0, 12, 65535},
      {1, "12", "65536", false, Form::kIpPortEdit, 12, 10001},
      {1, "12", "0", false, Form::kIpPortEdit, 12, 10001},
      {1, "12", "", false, Form::kIpPortEdit, 12, 10001},
      {1, "999", "502", true, 0, 12, 502},  // the disabled length keeps its value
  };
  for (const OkCase& c : cases) {
    Form f = Opened({}, "COM1", 0, c.type);
    // The stored numbers are overwritten after opening, and the texts are then replaced, as if the
    // operator had typed over them.
    f.readLength = 12;
    f.ipPort = 10001;
    f.readLengthText = c.readLength;
    f.ipPortText = c.ipPort;
    SCOPED_TRACE(std::string(c.readLength) + " / " + c.ipPort);
    EXPECT_EQ(f.OnOk(), c.accepted);
    EXPECT_EQ(f.errorControl, c.errorControl);
    // errorText is empty exactly when OnOk accepts.
    EXPECT_EQ(f.errorText.empty(), c.accepted);
    EXPECT_EQ(f.readLength, c.wantReadLength);
    EXPECT_EQ(f.ipPort, c.wantIpPort);
  }
}

// ---- the Config button

class LinkConfigButton : public ::testing::Test {
 protected:
  // listPorts is replaced so that every dialog sees COM1 and COM3, whatever ports this machine
  // has.
  LinkConfigButton() : link(LinkView::Of(fake.session), loop) {
    link.listPorts = [] { return std::vector<std::string>{"COM1", "COM3"}; };
  }
  // Runs the dialog: `operate` plays the operator; OK closes it when OnOk accepts.
  bool RunDialog(std::function<void(Form&)> operate, bool pressOk = true) {
    // Each queued answer serves one modal run. The dialog counts as confirmed only when pressOk is
    // set and OnOk accepts. The cast requires the dialog's model to be a CConfigConnexion.
    fake.dialogs.modalAnswers.push_back([operate, pressOk](FormModel& model) {
      Form& form = dynamic_cast<Form&>(model);
      operate(form);
      return pressOk && form.OnOk();
    });
    // Command returns true even when the dialog is cancelled, as the first fixture test asserts.
    return session.Command(ids::kConnectionConfig);
  }

  test::FakeSession fake;
  CKORUDlg& session = fake.session;
  PollEventLoop loop;
  LinkSubsystem link;
};

TEST_F(LinkConfigButton, SessionValuesGoIntoTheDialog) {
  session.connectionType = LinkKind::kSerial;
  session.serialPort = "com3";
  session.serialSpeed = 38400;
  session.parity = 1;
  session.stopBits = 2;
  session.handshake = 0;
  session.readLength = 40;
  session.ipAddress = "192.168.1.300";
  session.ipPort = 2101;
  session.setDtr = 1;
  session.enterTargetButton = 1003;
  Form seen;
  ASSERT_TRUE(RunDialog([&](Form& f) { seen = f; }, false));
  EXPECT_EQ(fake.dialogs.modalKinds, std::vector<std::string>{"CConfigConnexion"});
  // Opening the dialog resets enterTargetButton to -1 even when it is cancelled.
  EXPECT_EQ(session.enterTargetButton, -1);
  EXPECT_EQ(seen.ports, (std::vector<std::string>{"COM1", "COM3", "com3"}));
  EXPECT_EQ(seen.portName, "com3");
  EXPECT_EQ(seen.portIndex, 2);
  EXPECT_EQ(seen.speedIndex, 2);
  EXPECT_EQ(seen.parityIndex, 1);
  EXPECT_EQ(seen.stopBitsIndex, 2);
  EXPECT_EQ(seen.readLengthText, "40");
  EXPECT_EQ(seen.ipAddress, 0xC0A8012Cu);
  EXPECT_EQ(seen.ipPortText, "2101");
  EXPECT_TRUE(seen.setDtr);
  EXPECT_FALSE(seen.setRts);
  // Cancelled: nothing changes, the status line neither.
  EXPECT_EQ(session.serialPort, "com3");
  // A cancelled dialog writes no parameters pane.
  EXPECT_EQ(fake.controls.panes.count(ids::kPaneParameters), 0u);
}

TEST_F(LinkConfigButton, UnreadableAddressStartsFromZero) {
  session.ipAddress = "reader";
  Form seen;
  RunDialog([&](Form& f) { seen = f; }, false);
  // An address the parser cannot read starts the IP field at 0.
  EXPECT_EQ(seen.ipAddress, 0u);
}

TEST_F(LinkConfigButton, SerialChoiceReachesTheSessionAndStatusLine) {
  session.connectionType = LinkKind::kTcp;
  RunDialog([](Form& f) {
    f.OnRadio(0);
    // Port index 1 is COM3, and speed index 1 is 19200.
    f.OnPortSelected(1);
    f.OnSpeedSelected(1);
    f.OnParitySelected(2);
    f.OnStopBitsSelected(1);
    f.OnControlSelected(0);
    f.setRts = true;
    f.readLengthText = "12";
  });
  EXPECT_EQ(session.connectionType, LinkKind::kSerial);
  EXPECT_EQ(session.serialPort, "COM3");
  EXPECT_EQ(session.devicePath, "COM3");
  EXPECT_EQ(session.serialSpeed, 19200);
  EXPECT_EQ(session.parity, 2);
  EXPECT_EQ(session.stopBits, 1);
  EXPECT_EQ(session.handshake, 0);
  EXPECT_EQ(session.readLength, 12);
  EXPECT_EQ(session.setRts, 1);
  // The serial status line joins port, speed, parity, stop bits, control and read length, in that
  // order.
  EXPECT_EQ(fake.controls.panes[ids::kPaneParameters],
            "COM3,19200,Parity=Even,Stop=1,5,Ctrl=None,Read Buf. Length=12");
}

TEST_F(LinkConfigButton, IpChoiceReachesTheSessionAndStatusLine) {
  session.connectionType = LinkKind::kSerial;
  session.setDtr = 1;
  RunDialog([](Form& f) {
    f.OnRadio(1);
    f.OnIpAddressChanged(0x0A000005u);
    f.ipPortText = "10001";
    // Choosing handshake 2 clears DTR in the form, which is why the session's setDtr drops from 1
    // to 0.
    f.OnControlSelected(2);
  });
  EXPECT_EQ(session.connectionType, LinkKind::kTcp);
  EXPECT_EQ(session.ipAddress, "10.0.0.5");
  EXPECT_EQ(session.ipPort, 10001);
  EXPECT_EQ(session.handshake, 2);
  EXPECT_EQ(session.setDtr, 0);
  // For the IP link the pane holds only address:port.
  EXPECT_EQ(fake.controls.panes[ids::kPaneParameters], "10.0.0.5:10001");
}

TEST_F(LinkConfigButton, LongComNameGetsItsDevicePath) {
  RunDialog([](Form& f) {
    f.OnPortEdited("COM10");
  });
  EXPECT_EQ(session.serialPort, "COM10");
  // COM3 kept a plain devicePath above, while COM10 gets the "\\.\" prefix.
  EXPECT_EQ(session.devicePath, "\\\\.\\COM10");
}

TEST_F(LinkConfigButton, StoredAndTypedPathsAndReconnectAreKept) {
  // A stored path that is not listed must reach the form unchanged and come back unchanged after
  // OK.
  session.serialPort = "/tmp/koru-sim-link";
  session.RecomputeDevicePath();
  RunDialog([](Form& f) {
    EXPECT_EQ(f.portName, "/tmp/koru-sim-link");
    EXPECT_FALSE(f.reconnect);
    f.reconnect = true;
  });
  EXPECT_EQ(session.serialPort, "/tmp/koru-sim-link");
  EXPECT_EQ(session.devicePath, "/tmp/koru-sim-link");
  EXPECT_EQ(session.autoReconnect, 1);
  RunDialog([](Form& f) {
    // The reconnect tick set in the first run was stored as autoReconnect = 1, and the second run
    // reads it back.
    EXPECT_TRUE(f.reconnect);
    f.OnPortEdited("/dev/serial/by-id/usb-KORU_Reader_01-if00");
    f.OnSpeedEdited("250000");
  });
  EXPECT_EQ(session.serialPort, "/dev/serial/by-id/usb-KORU_Reader_01-if00");
  EXPECT_EQ(session.serialSpeed, 250000);
}

// The line end of ASCII orders: shown from the session, chosen for serial and IP alike, kept
// by Cancel.
TEST_F(LinkConfigButton, LineEndGoesBothWays) {
  session.lineEnd = LineEnd::kLf;
  RunDialog([](Form& f) {
    // kLf is list entry 2, and the list stays enabled on both links.
    EXPECT_EQ(f.lineEndIndex, 2);
    EXPECT_EQ(std::string(Form::kLineEndTexts[size_t(f.lineEndIndex)]), "LF");
    EXPECT_TRUE(f.IsEnabled(Form::kLineEndList));
    f.OnRadio(1);
    EXPECT_TRUE(f.IsEnabled(Form::kLineEndList));
    // An out-of-range selection is ignored and lineEnd keeps kLf.
    f.OnLineEndSelected(7);  // no such entry
    EXPECT_EQ(f.lineEnd, LineEnd::kLf);
    f.OnLineEndSelected(3);
    EXPECT_EQ(f.lineEndIndex, 3);
    // After OnRadio(1), OnOk validates the IP port text, so it is given a valid port.
    f.ipPortText = "10001";
  });
  // Entry 3 was stored as kCrLf. The cancelled run that follows must not change it.
  EXPECT_EQ(session.lineEnd, LineEnd::kCrLf);
  RunDialog([](Form& f) { f.OnLineEndSelected(1); }, false);
  EXPECT_EQ(session.lineEnd, LineEnd::kCrLf);
  RunDialog([](Form& f) { f.OnLineEndSelected(0); });
  EXPECT_EQ(session.lineEnd, LineEnd::kNone);
}

TEST_F(LinkConfigButton, NotWhileConnected) {
  // While connected, the Config command opens no dialog at all.
  session.connected = 1;
  RunDialog([](Form&) {});
  EXPECT_TRUE(fake.dialogs.modalKinds.empty());
}

}  // namespace
}  // namespace koru
