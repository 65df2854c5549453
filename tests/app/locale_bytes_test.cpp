// The window's process: numbers in the C form under the operator's comma locale, and every
// byte 0x00-0xFF through the edit boxes, the dialogs, the console's copy and Save Config.
#include <QAbstractButton>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "application.h"
#include "comma_locale.h"
#include "config_forms.h"
#include "console_view.h"
#include "fakes.h"
#include "ids.h"
#include "qt_dialogs.h"
#include "qt_text.h"
#include "reception_test.h"
#include "ui_helpers.h"

namespace koru::app {
namespace {

using koru::test::RecordingTransport;

// Message boxes recorded, dialogs the real Qt ones.
class RealFormDialogs : public koru::test::FakeDialogs {
 public:
  bool RunModal(FormModel& form) override {
    modalKinds.push_back(form.Kind());
    return real.RunModal(form);
  }
  QtDialogs real;
};

class WindowFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    app_.reset();
    koru::test::RemoveFolder(folder_);
  }
  void Start() {
    app_.reset();
    app_ = std::make_unique<Application>(dialogs_, folder_);
  }
  CKORUDlg& S() { return app_->Session(); }
  template <class W = QWidget>
  W* Ctl(int id) {
    return qobject_cast<W*>(app_->Window().Control(id));
  }
  std::string File(const char* name) const { return folder_ + "/" + name; }

  RealFormDialogs dialogs_;
  std::string folder_ = koru::test::MakeTempFolder();
  std::unique_ptr<Application> app_;
};

// ---- numbers under a comma locale

class CommaLocaleWindow : public WindowFixture {
 protected:
  void SetUp() override {
    // What QApplication did at start: the C library's locale from the environment.
    const std::string why = koru::test::UseEnvironmentCommaLocale();
    if (!why.empty()) GTEST_SKIP() << why;
    koru::test::WriteFile(File("KORU.cfg"), "[DISPLAY]\r\nREADER MODE=ENABLED\r\nANALYSIS=LUX\r\n");
    koru::test::WriteFile(File("KORU.cfg2"), "[LUX]\r\nDIVISION FACTOR=0.53\r\n");
  }
  std::string Decode(const char* frame) {
    S().ClearConsole();
    S().ReceiveSocketRead(frame);
    return S().console.Text();
  }
};

TEST_F(CommaLocaleWindow, DecodersPrintTheDotFormInTheConsoleAndTheLog) {
  Start();
  RecordingTransport link;  // connected: received bytes are taken
  S().transport = &link;
  Ctl<QAbstractButton>(ids::kConnect)->setChecked(true);
  S().ReadControls();
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_FLOAT_EQ(S().luxDivisionFactor, 0.53f);
  // Whatever sets the comma again later (a plugin, a library), the terminal keeps the dot.
  for (bool commaAgain : {false, true}) {
    SCOPED_TRACE(commaAgain ? "comma set again" : "as the window starts");
    if (commaAgain) {
      std::setlocale(LC_NUMERIC, "");
      ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    S().SelectReaderMode("LUX");
    Ctl<QAbstractButton>(ids::kWriteToFile)->click();
    ASSERT_TRUE(S().csvLog.IsOpen());
    const std::string log = S().csvLog.Path();
    const std::string lux = Decode("[0A01241903]");
    EXPECT_NE(lux.find("Lux=64.000000\n"), std::string::npos) << lux;
    EXPECT_NE(lux.find("Lux(corrected)=120.754723\n"), std::string::npos) << lux;
    S().SelectReaderMode("HUMIDITY");
    const std::string humidity = Decode("[0A1236A41F]");
    EXPECT_NE(humidity.find("Humid Rel=55.7322%"), std::string::npos) << humidity;
    Ctl<QAbstractButton>(ids::kWriteToFile)->click();
    ASSERT_FALSE(S().csvLog.IsOpen());
    const std::string logged = koru::test::ReadFile(log);
    EXPECT_NE(logged.find("Lux(corrected)=120.754723\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Humid Rel=55.7322%"), std::string::npos) << logged;
    std::remove(log.c_str());
  }
}

TEST_F(CommaLocaleWindow, SpecificConfigurationDialogAndSettingsKeepTheDotForm) {
  Start();
  std::setlocale(LC_NUMERIC, "");  // the worst case: the comma back in force
  test::WhenModal([](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("id1127"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("0.53"));
    edit->setText(QStringLiteral("0.75"));
    modal->findChild<QPushButton*>(QStringLiteral("id1"))->click();
  });
  S().EditSpecificConfig();
  EXPECT_EQ(dialogs_.modalKinds, std::vector<std::string>{"CKoruConfig"});
  EXPECT_TRUE(dialogs_.boxes.empty()) << dialogs_.boxes.front().text;  // no "nera zero" box
  EXPECT_FLOAT_EQ(S().luxDivisionFactor, 0.75f);
  EXPECT_EQ(koru::test::ReadFile(File("KORU.cfg2")), "[LUX]\r\nDIVISION FACTOR=0.750000\r\n");

  S().periodic[1].periodMs = 1250;
  S().serialSpeed = 57600;
  S().Command(ids::kSaveConfig);
  EXPECT_TRUE(dialogs_.boxes.empty());
  Start();  // a second run reads what the first wrote
  EXPECT_FLOAT_EQ(S().luxDivisionFactor, 0.75f);
  EXPECT_EQ(S().periodic[1].periodMs, 1250);
  EXPECT_EQ(S().serialSpeed, 57600);
  EXPECT_EQ(S().readerMode, kLux);
}

// ---- every byte

std::string EveryByte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(char(b));
  return bytes;
}

// Every byte but the line feed, which ends an entry of the settings format.
std::string EveryStorableByte() {
  std::string bytes = EveryByte();
  bytes.erase(0x0A, 1);
  return bytes;
}

class EveryByteWindow : public WindowFixture {};

TEST_F(EveryByteWindow, EditBoxesSaveConfigAndSendingKeepEveryByte) {
  const std::string value = EveryStorableByte();
  koru::test::WriteFile(File("KORU.cfg"), "[ASCII SEND]\r\nASCII SEND 1=" + value + "\r\nASCII SEND 2=kept\r\n");
  Start();
  auto* edit = Ctl<QLineEdit>(ids::kAsciiEdit[0]);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), FromCp1252(value));
  EXPECT_EQ(ToCp1252(edit->text()), value);

  // Save Config reads the edit boxes back: the file holds the very bytes it was read from.
  Ctl<QPushButton>(ids::kSaveConfig)->click();
  EXPECT_TRUE(dialogs_.boxes.empty());
  const std::string saved = koru::test::ReadFile(File("KORU.cfg"));
  EXPECT_NE(saved.find("\r\nASCII SEND 1=" + value + "\r\n"), std::string::npos);

  // The same field sends the same bytes.
  RecordingTransport link;
  S().transport = &link;
  Ctl<QPushButton>(ids::kConnect)->setChecked(true);
  Ctl<QPushButton>(ids::kAsciiSend[0])->click();
  EXPECT_EQ(link.sent, std::vector<std::string>{value});
  Ctl<QPushButton>(ids::kConnect)->setChecked(false);
  S().transport = nullptr;

  // All 256 through an edit box; the line feed is then refused by the file, with a box.
  const std::string every = EveryByte();
  edit = Ctl<QLineEdit>(ids::kAsciiEdit[1]);
  edit->setText(FromCp1252(every));
  S().ReadControls();
  EXPECT_EQ(S().asciiSend[1], every);
  Ctl<QPushButton>(ids::kSaveConfig)->click();
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].text, "A line feed cannot be stored in " + File("KORU.cfg") +
                                        ": the saved values of ASCII SEND 2 were kept.");
  const std::string after = koru::test::ReadFile(File("KORU.cfg"));
  EXPECT_NE(after.find("\r\nASCII SEND 2=kept\r\n"), std::string::npos);
  EXPECT_NE(after.find("\r\nASCII SEND 1=" + value + "\r\n"), std::string::npos);
}

TEST_F(EveryByteWindow, ConfigurationDialogsKeepEveryByte) {
  Start();
  dialogs_.boxes.clear();  // the notice of the missing settings file
  const std::string every = EveryByte();
  // Each dialog opened on the bytes and closed with OK gives them back unchanged.
  S().periodic[0].data = every;
  S().responses[0].pattern = every;
  S().responses[0].response = every;
  for (int i = 0; i < 2; ++i) {
    test::WhenModal([](QWidget* modal) {
      ASSERT_NE(modal, nullptr);
      modal->findChild<QPushButton*>(QStringLiteral("id1"))->click();
    });
    S().Command(i == 0 ? ids::kPeriodicConfig[0] : ids::kResponseConfig[0]);
  }
  EXPECT_EQ(dialogs_.modalKinds, (std::vector<std::string>{"CConfigEnvPer", "CConfigRepAuto"}));
  EXPECT_EQ(dialogs_.Texts(), std::vector<std::string>{});
  EXPECT_EQ(S().periodic[0].data, every);
  EXPECT_EQ(S().responses[0].pattern, every);
  EXPECT_EQ(S().responses[0].response, every);
}

TEST_F(EveryByteWindow, ConsoleCopyKeepsEveryByte) {
  Start();
  const std::string every = EveryByte();
  S().AppendToConsole(every, Rgb(0, 0, 0), true, true);
  ConsoleView* view = app_->Window().Console();
  view->SelectAll();
  view->CopySelection();
  // The line feed and the carriage return in the bytes each end a console line; the copy gives
  // them back as line breaks. Every other byte comes back as itself.
  std::string shown = every;
  shown[static_cast<unsigned char>('\r')] = '\n';
  EXPECT_EQ(ToCp1252(QApplication::clipboard()->text()), shown + "\n");
}

}  // namespace
}  // namespace koru::app
