// The Qt dialogs bound to their forms: values in, OK, values out; Cancel changes nothing;
// operator errors keep the dialog open.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "application.h"
#include "config_connexion.h"
#include "config_forms.h"
#include "connection_dialog.h"
#include "console_view.h"
#include "fakes.h"
#include "ids.h"
#include "form_dialogs.h"
#include "qt_dialogs.h"
#include "reception_test.h"
#include "send_order.h"
#include "send_order_dialog.h"
#include "specific_config.h"
#include "ui_helpers.h"

namespace koru::app {
namespace {

using koru::test::FakeDialogs;

// Looks up a dialog's child widget by the object name "id" followed by the number, cast to W. When
// the widget is absent, the failure names the id and null is returned to the caller.
template <class W = QWidget>
W* Find(QWidget* dialog, int id) {
  W* w = dialog->findChild<W*>(QStringLiteral("id%1").arg(id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

// Clears the line edit, then types the text key by key through QTest, so the edit receives key
// events as it would from an operator rather than a setText.
void Type(QWidget* dialog, int id, const QString& text) {
  auto* edit = Find<QLineEdit>(dialog, id);
  edit->clear();
  QTest::keyClicks(edit, text);
}

// The OK and Cancel buttons are looked up as ids 1 and 2.
void Ok(QWidget* dialog) { Find<QPushButton>(dialog, 1)->click(); }
void Cancel(QWidget* dialog) { Find<QPushButton>(dialog, 2)->click(); }

// ---- periodic sending and automatic response

TEST(ConfigEnvPerDialogTest, RoundTrip) {
  // FakeDialogs records every message box the form raises, and Texts() returns their texts in
  // order for comparison.
  FakeDialogs boxes;
  CConfigEnvPer form(boxes);
  form.title = "Periodic Sending 2 Configuration";
  form.data = "[990000]";
  form.periodText = "1000";
  form.delayText = "0";
  // The dialog fills its fields from the form when it is built. The form only changes once OK is
  // accepted, as the checks after Ok show.
  ConfigEnvPerDialog dialog(form);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Periodic Sending 2 Configuration"));
  EXPECT_EQ(Find<QLineEdit>(&dialog, 1030)->text(), QStringLiteral("[990000]"));
  EXPECT_EQ(Find<QLineEdit>(&dialog, 1031)->text(), QStringLiteral("1000"));
  EXPECT_FALSE(Find<QCheckBox>(&dialog, 1029)->isChecked());

  // Binary refused for text that is not hex: the box is unticked again.
  Find<QCheckBox>(&dialog, 1029)->click();
  // Ticking Binary validates the current data at once. "[" is not a hex digit, so one box is shown
  // and the box is unticked again.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{
                              "Error: Invalid Character (Must Be Hex)!\n\"[\" at position 1 is not a hexadecimal digit"});
  EXPECT_FALSE(Find<QCheckBox>(&dialog, 1029)->isChecked());

  Type(&dialog, 1030, QStringLiteral("0200FF03"));
  // The period field keeps digits only, so "25x0" ends up as 250 ms.
  Type(&dialog, 1031, QStringLiteral("25x0"));  // digits only
  Type(&dialog, 1032, QStringLiteral("5000"));
  // The data is now hex, so this tick is accepted and form.binary becomes 1 after OK.
  Find<QCheckBox>(&dialog, 1029)->click();
  Ok(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(form.data, "0200FF03");
  EXPECT_EQ(form.PeriodMs(), 250);
  EXPECT_EQ(form.DelayMs(), 5000);
  EXPECT_EQ(form.binary, 1);
}

// Empty data on OK raises a message and keeps the dialog open. Cancel then leaves form.data as it
// was before the dialog opened.
TEST(ConfigEnvPerDialogTest, OkRefusesEmptyDataAndCancelRestores) {
  FakeDialogs boxes;
  CConfigEnvPer form(boxes);
  form.data = "AB";
  form.periodText = "1000";
  form.delayText = "0";
  ConfigEnvPerDialog dialog(form);
  dialog.show();
  Type(&dialog, 1030, QString());
  Ok(&dialog);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Error: Data Length Is Null!"});
  EXPECT_TRUE(dialog.isVisible());
  Cancel(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(form.data, "AB");
}

// An emptied number field keeps the dialog open with the box, the field focused and selected.
TEST(ConfigDialogsTest, EmptyNumberFieldIsRefusedAndFocused) {
  // Ids 1031 and 1032 belong to the periodic dialog and 1036 to the automatic response dialog. The
  // last check reads PeriodMs, DelayMs or the response's DelayMs to match.
  for (int id : {1031, 1032, 1036}) {
    SCOPED_TRACE(id);
    FakeDialogs boxes;
    CConfigEnvPer periodic(boxes);
    periodic.data = "PING";
    CConfigRepAuto response(boxes);
    response.response = "PONG";
    // A unique_ptr to QDialog holds either dialog type, so one loop body drives both.
    std::unique_ptr<QDialog> dialog;
    if (id == 1036)
      dialog = std::make_unique<ConfigRepAutoDialog>(response);
    else
      dialog = std::make_unique<ConfigEnvPerDialog>(periodic);
    dialog->show();
    Type(dialog.get(), id, QString());
    Ok(dialog.get());
    // The range quoted, 0 to 2147483647, is that of a 32-bit signed int.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please enter an integer between 0 and 2147483647."});
    EXPECT_TRUE(dialog->isVisible());
    // The refused field takes the focus back, so the operator can retype it at once.
    EXPECT_EQ(dialog->focusWidget(), Find<QLineEdit>(dialog.get(), id));
    Type(dialog.get(), id, QStringLiteral("40"));
    Ok(dialog.get());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(id == 1031 ? periodic.PeriodMs() : id == 1032 ? periodic.DelayMs() : response.DelayMs(), 40);
  }
}

TEST(ConfigRepAutoDialogTest, RoundTripAndCancel) {
  FakeDialogs boxes;
  CConfigRepAuto form(boxes);
  form.title = "Automatic Response 3 Configuration";
  form.pattern = "ABC";
  form.response = "XYZ";
  form.delayText = "0";
  {
    // The dialog lives in its own scope, so the form is read after the dialog is gone. This shows
    // that OK wrote the values back.
    ConfigRepAutoDialog dialog(form);
    dialog.show();
    EXPECT_EQ(Find<QLineEdit>(&dialog, 1035)->text(), QStringLiteral("ABC"));
    EXPECT_EQ(Find<QLineEdit>(&dialog, 1037)->text(), QStringLiteral("XYZ"));
    Type(&dialog, 1035, QString());  // the pattern may be empty
    Type(&dialog, 1037, QStringLiteral("ABC"));
    // The response "ABC" has three digits, an odd count, so ticking Binary is refused with the
    // even-length message. The emptied pattern is not refused.
    Find<QCheckBox>(&dialog, 1034)->click();
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Error: The Length Of The Data Must Be Even!\n3 hexadecimal digits, an odd number"});
    // "0A1B" has four hex digits, so the next tick is accepted.
    Type(&dialog, 1037, QStringLiteral("0A1B"));
    Find<QCheckBox>(&dialog, 1034)->click();
    Type(&dialog, 1036, QStringLiteral("500"));
    Ok(&dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_EQ(form.pattern, "");
  EXPECT_EQ(form.response, "0A1B");
  EXPECT_EQ(form.DelayMs(), 500);
  EXPECT_EQ(form.binary, 1);

  // A second dialog on the same form starts from the values accepted above. Whatever is typed or
  // ticked, Cancel must leave response and binary unchanged.
  ConfigRepAutoDialog again(form);
  again.show();
  Type(&again, 1037, QStringLiteral("other"));
  Find<QCheckBox>(&again, 1034)->click();
  Cancel(&again);
  EXPECT_EQ(form.response, "0A1B");
  EXPECT_EQ(form.binary, 1);
}

// ---- reception test

TEST(TestReceptionDialogTest, ChecksInOrderThenAccepts) {
  FakeDialogs boxes;
  CTestReception form(boxes);
  form.data = "[0102]";
  TestReceptionDialog dialog(form);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("KORU - Reception Test"));
  EXPECT_EQ(Find<QLineEdit>(&dialog, 1052)->text(), QStringLiteral("[0102]"));
  // Binary is ticked first, so OK validates the data as hex.
  Find<QCheckBox>(&dialog, 1053)->click();
  // The three refusals are tried in turn: no data, a non-hex "G" at position 2, and an odd count
  // of three digits. Each leaves the dialog open and shows its message as the last box.
  const std::pair<const char*, const char*> refused[] = {
      {"", "No Data To Send!"},
      {"5G", "Invalid Binary Data!\n\"G\" at position 2 is not a hexadecimal digit"},
      {"5B0", "Invalid Data Lentgh!\n3 hexadecimal digits, an odd number"}};
  for (auto [text, message] : refused) {
    Type(&dialog, 1052, QString::fromLatin1(text));
    Ok(&dialog);
    EXPECT_EQ(boxes.boxes.back().text, message);
    EXPECT_TRUE(dialog.isVisible());
  }
  // "5B 01" is accepted with its space, and the form keeps the text as typed.
  Type(&dialog, 1052, QStringLiteral("5B 01"));
  Ok(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(form.data, "5B 01");
  EXPECT_EQ(form.binary, 1);
}

// ---- specific configuration

TEST(SpecificConfigDialogTest, DecimalCommaBecomesAPointOnOk) {
  // The stored factor "0,5" is shown with a point, and an edited "0,75" is stored as "0.75" on OK.
  // Cancel on a second dialog leaves even "1,234.5" untouched.
  CKoruConfig form;
  form.factorText = "0,5";
  SpecificConfigDialog dialog(form);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("KORU Specific Config"));
  EXPECT_EQ(Find<QLineEdit>(&dialog, 1127)->text(), QStringLiteral("0.5"));
  EXPECT_EQ(Find<QPushButton>(&dialog, 2)->text(), QStringLiteral("Annuler"));
  Type(&dialog, 1127, QStringLiteral("0,75"));
  Ok(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(form.factorText, "0.75");

  form.factorText = "1,234.5";
  SpecificConfigDialog second(form);
  second.show();
  Type(&second, 1127, QStringLiteral("2,5"));
  Cancel(&second);
  EXPECT_EQ(form.factorText, "1,234.5");
}

// ---- Send Order

class SendOrderDialogTest : public ::testing::Test {
 protected:
  // The reader mode is set before OnInit so that the form is prepared for it before the dialog is
  // built from the form. Mode 1 shows ORBX and mode 2 shows KVR in the tests below.
  void Open(int readerMode) {
    form_.sessionReaderMode = readerMode;
    form_.OnInit();
    dialog_ = std::make_unique<SendOrderDialog>(form_);
    dialog_->show();
  }
  QString Field(int id) { return Find<QLineEdit>(dialog_.get(), id)->text(); }
  // setCurrentIndex does not emit activated, the signal of an operator's choice. The helper emits
  // it by hand so that the dialog's handlers run.
  void Choose(int comboId, const QString& text) {
    auto* combo = Find<QComboBox>(dialog_.get(), comboId);
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
    emit combo->activated(i);
  }
  // Clicking kSend builds the order into form_.orderText and accepts the dialog.
  void Send() { Find<QPushButton>(dialog_.get(), send_order_ids::kSend)->click(); }

  CEnvoiCommande form_;
  std::unique_ptr<SendOrderDialog> dialog_;
};

TEST_F(SendOrderDialogTest, OrbxOrderFromTheLists) {
  Open(1);
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Send Order"));
  EXPECT_EQ(Find<QComboBox>(dialog_.get(), send_order_ids::kReaderType)->currentText(), QStringLiteral("ORBX"));
  EXPECT_EQ(Field(send_order_ids::kOpening), QStringLiteral("["));
  EXPECT_EQ(Field(send_order_ids::kIdentifier), QStringLiteral("01"));
  EXPECT_TRUE(Find<QCheckBox>(dialog_.get(), send_order_ids::kRead)->isChecked());
  // In ORBX mode the short format box and the short closing field are hidden.
  EXPECT_TRUE(Find(dialog_.get(), send_order_ids::kShortFormat)->isHidden());
  EXPECT_TRUE(Find(dialog_.get(), send_order_ids::kShortClosing)->isHidden());
  QFont f = Find(dialog_.get(), send_order_ids::kCode)->font();
  EXPECT_TRUE(f.bold());
  EXPECT_TRUE(ConsoleView::IsMonospace(f)) << f.family().toStdString();  // i, W and 0 alike
  Choose(send_order_ids::kParameter, QStringLiteral("Operating Mode"));
  Choose(send_order_ids::kValueList, QStringLiteral("On Line"));
  // With Read unticked, Operating Mode set to On Line and identifier 01, the order is "[020101]".
  Find<QCheckBox>(dialog_.get(), send_order_ids::kRead)->click();  // read off: the write code
  Send();
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(form_.orderText, "[020101]");
}

// KVR opens in short format with the identifier hidden. Unticking short format shows the
// identifier, and the typed "07" takes the place of the default in the order.
TEST_F(SendOrderDialogTest, KvrShortFormatAndTypedFieldsWin) {
  Open(2);
  EXPECT_EQ(Find<QComboBox>(dialog_.get(), send_order_ids::kReaderType)->currentText(), QStringLiteral("KVR"));
  EXPECT_TRUE(Find<QCheckBox>(dialog_.get(), send_order_ids::kShortFormat)->isChecked());
  EXPECT_TRUE(Find(dialog_.get(), send_order_ids::kIdentifier)->isHidden());
  Choose(send_order_ids::kParameter, QStringLiteral("Operating Mode"));
  Choose(send_order_ids::kValueList, QStringLiteral("On Line"));
  Find<QCheckBox>(dialog_.get(), send_order_ids::kShortFormat)->click();
  EXPECT_FALSE(Find(dialog_.get(), send_order_ids::kIdentifier)->isHidden());
  Type(dialog_.get(), send_order_ids::kIdentifier, QStringLiteral("07"));
  Send();
  EXPECT_EQ(form_.orderText, "[010207]");
}

TEST_F(SendOrderDialogTest, FlagBitsAndHexEntry) {
  Open(1);
  Choose(send_order_ids::kParameter, QStringLiteral("Configuration Flags"));
  EXPECT_EQ(Find<QLabel>(dialog_.get(), send_order_ids::kValueLabel)->text(), QStringLiteral("Bits:"));
  EXPECT_EQ(Field(send_order_ids::kValue), QStringLiteral("02"));
  auto* bit0 = Find<QCheckBox>(dialog_.get(), send_order_ids::kBits[0]);
  auto* bit5 = Find<QCheckBox>(dialog_.get(), send_order_ids::kBits[5]);
  EXPECT_FALSE(bit0->isHidden());
  EXPECT_FALSE(bit0->toolTip().isEmpty());
  EXPECT_FALSE(Find(dialog_.get(), send_order_ids::kBits[7])->isEnabled());
  bit0->click();
  bit5->click();
  // The value starts at 0x02. Ticking bit 0 adds 0x01 and bit 5 adds 0x20, giving 0x23, shown as
  // "23".
  EXPECT_EQ(Field(send_order_ids::kValue), QStringLiteral("23"));

  // A numeric parameter: the hex entry drives the value field and keeps two digits.
  auto* params = Find<QComboBox>(dialog_.get(), send_order_ids::kParameter);
  auto* entry = Find<QLineEdit>(dialog_.get(), send_order_ids::kValueEntry);
  // Walks the parameter list until one shows the hex entry field, so the test does not depend on a
  // parameter's name.
  for (int i = 0; i < params->count() && entry->isHidden(); ++i) Choose(send_order_ids::kParameter, params->itemText(i));
  ASSERT_FALSE(entry->isHidden());
  // Only the last two hex digits reach the value field: "1FF" gives "FF".
  Type(dialog_.get(), send_order_ids::kValueEntry, QStringLiteral("1FF"));
  EXPECT_EQ(Field(send_order_ids::kValue), QStringLiteral("FF"));
  dialog_->activateWindow();
  // Focus moves only in an active window, so the test waits for activation before moving focus in
  // and out of the entry.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  entry->setFocus();
  ASSERT_TRUE(entry->hasFocus());
  // Leaving the entry trims its own text to the last two digits as well.
  Find(dialog_.get(), send_order_ids::kCode)->setFocus();  // leaving the entry keeps its last two digits
  EXPECT_EQ(entry->text(), QStringLiteral("FF"));
  EXPECT_EQ(Field(send_order_ids::kValue), QStringLiteral("FF"));
}

// ---- connection configuration

class ConnectionDialogTest : public ::testing::Test {
 protected:
  // The form's values are set before OnInit, which also receives the port list. Speed 19200,
  // parity 2 and stopBits 1 then show as "19200", "2 (Even)" and "1,5 stop bit".
  void SetUp() override {
    form_.portName = "/dev/ttyUSB0";
    form_.speed = 19200;
    form_.parity = 2;
    form_.stopBits = 1;
    form_.ipAddress = 0xC0A80164;  // 192.168.1.100
    form_.OnInit({"/dev/ttyS0", "/dev/ttyUSB0"});
    dialog_ = std::make_unique<ConnectionDialog>(form_, boxes_);
    dialog_->show();
  }
  QWidget* W(int id) { return Find(dialog_.get(), id); }
  // As in the Send Order helper, activated is emitted by hand because setCurrentIndex alone does
  // not emit it.
  void Choose(int comboId, int index) {
    auto* combo = Find<QComboBox>(dialog_.get(), comboId);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }

  FakeDialogs boxes_;
  CConfigConnexion form_;
  std::unique_ptr<ConnectionDialog> dialog_;
};

// With radio 1046 checked, the serial port combo is enabled and address field 1044 is greyed.
// Clicking radio 1047 turns it around.
TEST_F(ConnectionDialogTest, ShowsTheValuesAndEnablesBySelection) {
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Connection Configuration"));
  EXPECT_TRUE(qobject_cast<QRadioButton*>(W(1046))->isChecked());
  EXPECT_EQ(qobject_cast<QComboBox*>(W(1041))->currentText(), QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(qobject_cast<QComboBox*>(W(1042))->currentText(), QStringLiteral("19200"));
  EXPECT_EQ(qobject_cast<QComboBox*>(W(1049))->currentText(), QStringLiteral("2 (Even)"));
  EXPECT_EQ(qobject_cast<QComboBox*>(W(1076))->currentText(), QStringLiteral("1,5 stop bit"));
  EXPECT_EQ(qobject_cast<QLineEdit*>(W(1044))->text(), QStringLiteral("192.168.1.100"));
  EXPECT_TRUE(W(1041)->isEnabled());
  EXPECT_FALSE(W(1044)->isEnabled());
  EXPECT_TRUE(W(1070)->isEnabled());

  qobject_cast<QCheckBox*>(W(1070))->click();
  // After this choice, box 1070, which was ticked just before, must be unticked and greyed, like
  // 1071.
  Choose(1043, 1);  // RTS/CTS: the two line options are cleared and greyed
  EXPECT_FALSE(qobject_cast<QCheckBox*>(W(1070))->isChecked());
  EXPECT_FALSE(W(1070)->isEnabled());
  EXPECT_FALSE(W(1071)->isEnabled());

  qobject_cast<QRadioButton*>(W(1047))->click();
  EXPECT_FALSE(W(1041)->isEnabled());
  EXPECT_FALSE(W(1048)->isEnabled());
  EXPECT_TRUE(W(1044)->isEnabled());
  EXPECT_TRUE(W(1045)->isEnabled());
}

TEST_F(ConnectionDialogTest, OkTakesTheValuesAndRefusesABadPort) {
  qobject_cast<QRadioButton*>(W(1047))->click();
  Type(dialog_.get(), 1044, QStringLiteral("10.0.0.5"));
  EXPECT_EQ(form_.ipAddress, 0x0A000005u);
  Type(dialog_.get(), 1045, QStringLiteral("0"));
  Ok(dialog_.get());
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Please enter an integer between 1 and 65535."});
  EXPECT_TRUE(dialog_->isVisible());
  Type(dialog_.get(), 1045, QStringLiteral("10001"));
  Ok(dialog_.get());
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(form_.connectionType, 1);
  EXPECT_EQ(form_.ipPort, 10001);
  EXPECT_EQ(form_.speed, 19200);
}

// The port and speed combos are editable, and the typed text is what OK stores, even for a port
// missing from the list.
TEST_F(ConnectionDialogTest, TypedPortSpeedAndReconnectAreTaken) {
  auto* port = Find<QComboBox>(dialog_.get(), 1041);
  auto* speed = Find<QComboBox>(dialog_.get(), 1042);
  ASSERT_TRUE(port->isEditable());
  ASSERT_TRUE(speed->isEditable());
  port->setEditText(QStringLiteral("/tmp/koru-sim-link"));
  speed->setEditText(QStringLiteral("250000"));
  // Switching to IP and back must not reset the typed port path.
  qobject_cast<QRadioButton*>(W(1047))->click();  // IP and back: the typed path stays
  qobject_cast<QRadioButton*>(W(1046))->click();
  EXPECT_EQ(port->currentText(), QStringLiteral("/tmp/koru-sim-link"));
  qobject_cast<QCheckBox*>(W(1077))->click();
  Ok(dialog_.get());
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(form_.portName, "/tmp/koru-sim-link");
  EXPECT_EQ(form_.speed, 250000);
  EXPECT_TRUE(form_.reconnect);
}

// The line end combo has four entries, the last "CR LF". It starts at "None" and stays enabled in
// IP mode. Index 3 stores LineEnd::kCrLf.
TEST_F(ConnectionDialogTest, LineEndIsChosenForSerialAndIpAlike) {
  auto* lineEnd = Find<QComboBox>(dialog_.get(), 1078);
  ASSERT_EQ(lineEnd->count(), 4);
  EXPECT_EQ(lineEnd->itemText(3), QStringLiteral("CR LF"));
  EXPECT_EQ(lineEnd->currentText(), QStringLiteral("None"));
  EXPECT_TRUE(lineEnd->isEnabled());
  qobject_cast<QRadioButton*>(W(1047))->click();
  EXPECT_TRUE(lineEnd->isEnabled());
  Type(dialog_.get(), 1045, QStringLiteral("10001"));
  Choose(1078, 3);
  Ok(dialog_.get());
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(form_.lineEnd, LineEnd::kCrLf);
}

// Choices reach the form as soon as they are made, so Cancel must put speed, port and line end
// back to their values at opening.
TEST_F(ConnectionDialogTest, CancelRestoresTheForm) {
  Choose(1042, 4);
  Choose(1041, 0);
  EXPECT_EQ(form_.portName, "/dev/ttyS0");
  Choose(1078, 1);
  EXPECT_EQ(form_.lineEnd, LineEnd::kCr);
  Cancel(dialog_.get());
  EXPECT_EQ(form_.lineEnd, LineEnd::kNone);
  EXPECT_EQ(form_.speed, 19200);
  EXPECT_EQ(form_.portName, "/dev/ttyUSB0");
}

// ---- Write To File

// The button's tooltip names the log's file, with its full path, while the log runs.
TEST(WriteToFileTest, TooltipShowsTheLogPathWhileItRuns) {
  // The Application gets a fresh temporary folder. The inner scope destroys it before the folder
  // is removed.
  FakeDialogs dialogs;
  const std::string folder = koru::test::MakeTempFolder();
  {
    Application app(dialogs, folder);
    auto* button = qobject_cast<QAbstractButton*>(app.Window().Control(ids::kWriteToFile));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QString());
    // The first click opens the log, the second closes it. The tooltip names the path only in
    // between.
    button->click();
    ASSERT_TRUE(app.Session().csvLog.IsOpen());
    const std::string path = app.Session().csvLog.Path();
    // rfind at position 0 tests for a prefix: the log file must sit in the given folder and its
    // name must start with "KORU_".
    EXPECT_EQ(path.rfind(folder + "/KORU_", 0), 0u) << path;
    EXPECT_EQ(button->toolTip(), QString::fromStdString("Logging to " + path));
    button->click();
    EXPECT_FALSE(app.Session().csvLog.IsOpen());
    EXPECT_EQ(button->toolTip(), QString());
  }
  koru::test::RemoveFolder(folder);
}

// Intermediate accepts beginnings such as "10.0" and the empty string. Invalid covers an octet
// over 255, a fifth part, a letter and four digits in one part. validate needs pos only as an
// argument.
TEST(Ipv4ValidatorTest, AcceptsAddressesAndTheirBeginnings) {
  Ipv4Validator v;
  int pos = 0;
  const std::pair<const char*, QValidator::State> cases[] = {
      {"10.0.0.5", QValidator::Acceptable}, {"10.0", QValidator::Intermediate},
      {"", QValidator::Intermediate},       {"192.168.1.300", QValidator::Invalid},
      {"1.2.3.4.5", QValidator::Invalid},   {"1.a.3.4", QValidator::Invalid},
      {"1234.0.0.0", QValidator::Invalid},
  };
  for (auto [text, state] : cases) {
    QString s = QString::fromLatin1(text);
    EXPECT_EQ(v.validate(s, pos), state) << text;
  }
  EXPECT_EQ(Ipv4Validator::Value(QStringLiteral("10..0.5")), 0x0A000005u);
  EXPECT_EQ(Ipv4Validator::Value(QString()), 0u);
}

// ---- the Dialogs port on Qt

TEST(QtDialogsTest, FilterStringsBecomeQtNameFilters) {
  // NameFilters splits the string at '|' into description and pattern pairs, up to the closing
  // "||". It keeps each description and writes "*.*" inside it as "*".
  EXPECT_EQ(QtDialogs::NameFilters("Text files (*.txt)|*.txt|All Files (*.*)|*.*||"),
            (QStringList{"Text files (*.txt)", "All Files (*)"}));
  EXPECT_EQ(QtDialogs::NameFilters("Script Files (*.script)|*.script|All Files (*.*)|*.*||"),
            (QStringList{"Script Files (*.script)", "All Files (*)"}));
}

// RunModal picks the dialog from the form's type. It returns true after OK, with the form updated,
// and false after Cancel, with the form unchanged.
TEST(QtDialogsTest, RunModalDispatchesOnTheFormKind) {
  QtDialogs dialogs;
  FakeDialogs boxes;
  CTestReception form(boxes);
  form.data = "[01]";
  // WhenModal runs the callback on the modal widget opened by the next call, so the test can fill
  // in and close a dialog that RunModal blocks on.
  test::WhenModal([](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->windowTitle(), QStringLiteral("KORU - Reception Test"));
    Type(modal, 1052, QStringLiteral("[0102]"));
    Ok(modal);
  });
  EXPECT_TRUE(dialogs.RunModal(form));
  EXPECT_EQ(form.data, "[0102]");

  test::WhenModal([](QWidget* modal) { Cancel(modal); });
  CKoruConfig config;
  config.factorText = "0.53";
  EXPECT_FALSE(dialogs.RunModal(config));
  EXPECT_EQ(config.factorText, "0.53");
}

// MessageBox must show a QMessageBox with a single OK button and the caption "KORU".
TEST(QtDialogsTest, MessageBoxHasOkAndTheDefaultCaption) {
  QtDialogs dialogs;
  QString caption, text;
  test::WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    EXPECT_EQ(box->buttons().size(), 1);
    box->button(QMessageBox::Ok)->click();
  });
  // The message bytes are decoded as Windows-1252, so byte 0xB0 must appear as U+00B0 in the box's
  // text.
  dialogs.MessageBox("Error: Invalid Character (Must Be Hex)!\nn\xB0");
  EXPECT_EQ(caption, QStringLiteral("KORU"));
  EXPECT_EQ(text, QStringLiteral("Error: Invalid Character (Must Be Hex)!\nn\u00B0"));
}

}  // namespace
}  // namespace koru::app
