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
  Form f;
  f.portName = std::move(portName);
  f.handshake = handshake;
  f.connectionType = type;
  f.OnInit(std::move(ports));
  return f;
}

TEST(LinkConfigForm, PortSelectionWhenOpening) {
  const std::vector<std::string> ports = {"/dev/ttyS0", "/dev/ttyUSB0"};
  Form f = Opened(ports, "/dev/TTYusb0");  // matched without regard to case
  EXPECT_EQ(f.portIndex, 1);
  EXPECT_EQ(f.portName, "/dev/ttyUSB0");

  f = Opened(ports, "COM1");  // no longer present: the first port replaces it
  EXPECT_EQ(f.portIndex, 0);
  EXPECT_EQ(f.portName, "/dev/ttyS0");

  f = Opened({}, "COM1");  // no port at all: the name stays
  EXPECT_EQ(f.portIndex, -1);
  EXPECT_EQ(f.portName, "COM1");

  f = Opened(ports, "/dev/ttyS0");
  f.OnPortSelected(1);
  EXPECT_EQ(f.portName, "/dev/ttyUSB0");
}

TEST(LinkConfigForm, ListsSelectTheCurrentValues) {
  Form f;
  f.speed = 57600;
  f.parity = 2;
  f.stopBits = 1;
  f.handshake = 2;
  f.readLength = 7;
  f.ipPort = 10001;
  f.OnInit({});
  EXPECT_EQ(f.speedIndex, 3);
  EXPECT_EQ(f.parityIndex, 2);
  EXPECT_EQ(f.stopBitsIndex, 1);
  EXPECT_EQ(f.controlIndex, 2);
  EXPECT_EQ(f.readLengthText, "7");
  EXPECT_EQ(f.ipPortText, "10001");

  f.speed = 14400;  // not in the list: nothing selected
  f.OnInit({});
  EXPECT_EQ(f.speedIndex, -1);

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
  Form f = Opened({}, "COM1", 0, 0);
  EXPECT_TRUE(f.IsEnabled(Form::kPortList));
  EXPECT_TRUE(f.IsEnabled(Form::kReadLengthEdit));
  EXPECT_FALSE(f.IsEnabled(Form::kIpAddress));
  EXPECT_FALSE(f.IsEnabled(Form::kIpPortEdit));
  EXPECT_TRUE(f.IsEnabled(Form::kSetDtr));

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

struct OkCase {
  int type;
  const char* readLength;
  const char* ipPort;
  bool accepted;
  int errorControl;
  int wantReadLength, wantIpPort;  // after OnOk (the old values 12 and 10001 when refused)
};

TEST(LinkConfigForm, OkValidatesTheEditsOfTheChosenLink) {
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
    f.readLength = 12;
    f.ipPort = 10001;
    f.readLengthText = c.readLength;
    f.ipPortText = c.ipPort;
    SCOPED_TRACE(std::string(c.readLength) + " / " + c.ipPort);
    EXPECT_EQ(f.OnOk(), c.accepted);
    EXPECT_EQ(f.errorControl, c.errorControl);
    EXPECT_EQ(f.errorText.empty(), c.accepted);
    EXPECT_EQ(f.readLength, c.wantReadLength);
    EXPECT_EQ(f.ipPort, c.wantIpPort);
  }
}

// ---- the Config button

class LinkConfigButton : public ::testing::Test {
 protected:
  LinkConfigButton() : link(fake.session, loop) {
    link.listPorts = [] { return std::vector<std::string>{"COM1", "COM3"}; };
  }
  // Runs the dialog: `operate` plays the operator; OK closes it when OnOk accepts.
  bool RunDialog(std::function<void(Form&)> operate, bool pressOk = true) {
    fake.dialogs.modalAnswers.push_back([operate, pressOk](FormModel& model) {
      Form& form = dynamic_cast<Form&>(model);
      operate(form);
      return pressOk && form.OnOk();
    });
    return session.Command(ids::kConnectionConfig);
  }

  test::FakeSession fake;
  CKORUDlg& session = fake.session;
  PollEventLoop loop;
  LinkSubsystem link;
};

TEST_F(LinkConfigButton, SessionValuesGoIntoTheDialog) {
  session.connectionType = 0;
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
  EXPECT_EQ(session.enterTargetButton, -1);
  EXPECT_EQ(seen.ports, (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_EQ(seen.portName, "COM3");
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
  EXPECT_EQ(fake.controls.panes.count(ids::kPaneParameters), 0u);
}

TEST_F(LinkConfigButton, UnreadableAddressStartsFromZero) {
  session.ipAddress = "reader";
  Form seen;
  RunDialog([&](Form& f) { seen = f; }, false);
  EXPECT_EQ(seen.ipAddress, 0u);
}

TEST_F(LinkConfigButton, SerialChoiceReachesTheSessionAndStatusLine) {
  session.connectionType = 1;
  RunDialog([](Form& f) {
    f.OnRadio(0);
    f.OnPortSelected(1);
    f.OnSpeedSelected(1);
    f.OnParitySelected(2);
    f.OnStopBitsSelected(1);
    f.OnControlSelected(0);
    f.setRts = true;
    f.readLengthText = "12";
  });
  EXPECT_EQ(session.connectionType, 0);
  EXPECT_EQ(session.serialPort, "COM3");
  EXPECT_EQ(session.devicePath, "COM3");
  EXPECT_EQ(session.serialSpeed, 19200);
  EXPECT_EQ(session.parity, 2);
  EXPECT_EQ(session.stopBits, 1);
  EXPECT_EQ(session.handshake, 0);
  EXPECT_EQ(session.readLength, 12);
  EXPECT_EQ(session.setRts, 1);
  EXPECT_EQ(fake.controls.panes[ids::kPaneParameters],
            "COM3,19200,Parity=Even,Stop=1,5,Ctrl=None,Read Buf. Length=12");
}

TEST_F(LinkConfigButton, IpChoiceReachesTheSessionAndStatusLine) {
  session.connectionType = 0;
  session.setDtr = 1;
  RunDialog([](Form& f) {
    f.OnRadio(1);
    f.OnIpAddressChanged(0x0A000005u);
    f.ipPortText = "10001";
    f.OnControlSelected(2);
  });
  EXPECT_EQ(session.connectionType, 1);
  EXPECT_EQ(session.ipAddress, "10.0.0.5");
  EXPECT_EQ(session.ipPort, 10001);
  EXPECT_EQ(session.handshake, 2);
  EXPECT_EQ(session.setDtr, 0);
  EXPECT_EQ(fake.controls.panes[ids::kPaneParameters], "10.0.0.5:10001");
}

TEST_F(LinkConfigButton, LongComNameGetsItsDevicePath) {
  RunDialog([](Form& f) {
    f.ports.push_back("COM10");
    f.OnPortSelected(2);
  });
  EXPECT_EQ(session.serialPort, "COM10");
  EXPECT_EQ(session.devicePath, "\\\\.\\COM10");
}

TEST_F(LinkConfigButton, NotWhileConnected) {
  session.connected = 1;
  RunDialog([](Form&) {});
  EXPECT_TRUE(fake.dialogs.modalKinds.empty());
}

}  // namespace
}  // namespace koru
