// Under a comma locale (fr_FR.UTF-8) every number the terminal prints or parses, and every
// number in KORU.cfg and KORU.cfg2, keeps the C form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "comma_locale.h"
#include "fakes.h"
#include "ids.h"
#include "specific_config.h"
#include "text.h"

namespace koru {
namespace {

class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::UseEnvironmentCommaLocale();
    if (!why.empty()) GTEST_SKIP() << why;
    // The C library itself now prints the comma: the cases below would catch a leak of it.
    char c[16];
    std::snprintf(c, sizeof c, "%.2f", 0.5);
    ASSERT_STREQ(c, "0,50");
  }
  void TearDown() override { test::RemoveFolder(folder); }
  std::string folder = test::MakeTempFolder();
};

TEST_F(CommaLocale, FormatAndDecimalConversionKeepTheDot) {
  EXPECT_EQ(Format("%f", 0.53), "0.530000");
  EXPECT_EQ(Format("h    Humid Rel=%.4f%%|%8.2f|%g", 55.7322, -3.5, 1e-7), "h    Humid Rel=55.7322%|   -3.50|1e-07");
  EXPECT_EQ(Format("%d;%s", 1234567, "x"), "1234567;x");
  EXPECT_DOUBLE_EQ(CAtof("0.53"), 0.53);
  EXPECT_DOUBLE_EQ(CAtof("  -1.5e2x"), -150.0);
  EXPECT_DOUBLE_EQ(CAtof("0,53"), 0.0);  // the comma ends the number, as in the C locale
}

TEST_F(CommaLocale, SpecificConfigurationReadsAndWritesTheDotForm) {
  test::WriteFile(folder + "/KORU.cfg", "[DISPLAY]\r\n");
  test::WriteFile(folder + "/KORU.cfg2", "[LUX]\r\nDIVISION FACTOR=0.53\r\n");
  {
    test::FakeSession fs(folder);
    fs.session.OnInitDialog();
    EXPECT_FLOAT_EQ(fs.session.luxDivisionFactor, 0.53f);
    // The operator types "0.75" (and then "0,75": the dialog turns the comma into a point).
    for (const char* typed : {"0.75", "0,75"}) {
      fs.dialogs.modalAnswers.push_back([typed](FormModel& form) {
        static_cast<CKoruConfig&>(form).factorText = typed;
        static_cast<CKoruConfig&>(form).Normalise();
        return true;
      });
      fs.session.EditSpecificConfig();
      EXPECT_TRUE(fs.dialogs.boxes.empty()) << fs.dialogs.boxes.front().text;
      EXPECT_FLOAT_EQ(fs.session.luxDivisionFactor, 0.75f);
      EXPECT_EQ(test::ReadFile(folder + "/KORU.cfg2"), "[LUX]\r\nDIVISION FACTOR=0.750000\r\n");
    }
  }
  test::FakeSession again(folder);
  again.session.OnInitDialog();
  EXPECT_FLOAT_EQ(again.session.luxDivisionFactor, 0.75f);
}

TEST_F(CommaLocale, SettingsAreWrittenAndReadBack) {
  test::WriteFile(folder + "/KORU.cfg", "[DISPLAY]\r\n");
  {
    test::FakeSession fs(folder);
    fs.session.OnInitDialog();
    CKORUDlg& s = fs.session;
    s.serialSpeed = 115200;
    s.ipPort = 10001;
    s.periodic[0].periodMs = 1500;
    s.periodic[0].initialDelayMs = 250;
    s.responses[2].delayMs = 12345;
    s.Command(ids::kSaveConfig);
    EXPECT_TRUE(fs.dialogs.boxes.empty());
  }
  const std::string content = test::ReadFile(folder + "/KORU.cfg");
  EXPECT_NE(content.find("SERIAL SPEED=115200\r\n"), std::string::npos);
  EXPECT_NE(content.find("PERIODIC SENDING PERIOD 1=1500\r\n"), std::string::npos);
  test::FakeSession again(folder);
  again.session.OnInitDialog();
  EXPECT_EQ(again.session.serialSpeed, 115200);
  EXPECT_EQ(again.session.periodic[0].periodMs, 1500);
  EXPECT_EQ(again.session.periodic[0].initialDelayMs, 250);
  EXPECT_EQ(again.session.responses[2].delayMs, 12345);
}

}  // namespace
}  // namespace koru
