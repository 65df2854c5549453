/*
 * Tests the OK and Binary handlers of the periodic-send dialog (CConfigEnvPer) and the
 * automatic-response dialog (CConfigRepAuto) against a FakeDialogs that records every box they
 * open. The bool test parameter picks one of the two forms, and FormView hides which one it is, so
 * the same case table checks both data fields. Each case sets the form's fields directly, calls
 * one handler, and compares the handler's result, the Binary tick and the recorded box texts. The
 * forms stay alive for the whole test, so every case overwrites data and binary and clears the
 * boxes first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config_forms.h"
#include "fakes.h"

namespace koru {
namespace {

using test::FakeDialogs;

// The text before "\n" is the box's fixed message and the text after it is the detail line. kOdd
// and kOddWithNonHex differ only in the detail: once a non-hex character is present, the count is
// given in characters rather than in hexadecimal digits.
constexpr const char* kNull = "Error: Data Length Is Null!";
constexpr const char* kOdd = "Error: The Length Of The Data Must Be Even!\n3 hexadecimal digits, an odd number";
constexpr const char* kOddWithNonHex = "Error: The Length Of The Data Must Be Even!\n3 characters, an odd number";
// The position is 1-based: in the case "0G" the G sits at index 1 and is reported as position 2.
constexpr const char* kHex = "Error: Invalid Character (Must Be Hex)!\n\"G\" at position 2 is not a hexadecimal digit";

// Both dialogs check their data field (periodic data, automatic response) the same way; the
// cases run against each through this view of the form.
struct FormView {
  // The accessors return references, so the test reads and writes the form's own fields, not
  // copies of them.
  std::function<std::string&()> data;
  std::function<int&()> binary;
  std::function<void()> clickBinary;
  std::function<bool()> ok;
};

struct Forms {
  CConfigEnvPer periodic;
  CConfigRepAuto response;
  // Both forms share one FakeDialogs, so a box from either one lands in the same list.
  explicit Forms(FakeDialogs& d) : periodic(d), response(d) {}
};

struct Case {
  const char* name;
  std::string data;
  int binary;
  // Binary click: Binary afterwards and the box; OK: whether it closes and the box.
  int binaryAfterClick;
  std::string clickBox;
  bool closes;
  std::string okBox;
};

// Spaces between hex digits are accepted ("0A 1b"). Blanks alone count as empty data only when
// Binary is ticked. Empty ASCII data is refused only by OK, not by the Binary click.
const Case kCases[] = {
    {"HexTicked", "0A1b", 1, 1, "", true, ""},
    {"EmptyTicked", "", 1, 0, kNull, false, kNull},
    {"OddTicked", "ABC", 1, 0, kOdd, false, kOdd},
    {"NonHexTicked", "0G", 1, 0, kHex, false, kHex},
    {"OddAndNonHexTicked", "0GA", 1, 0, kOddWithNonHex, false, kOddWithNonHex},
    {"SpacedHexTicked", "0A 1b", 1, 1, "", true, ""},
    {"BlanksOnlyTicked", "  ", 1, 0, kNull, false, kNull},
    {"BlanksOnlyAscii", "  ", 0, 0, "", true, ""},
    {"AsciiText", "hello", 0, 0, "", true, ""},
    {"EmptyAscii", "", 0, 0, "", false, kNull},
};

// The parameter is true for the periodic form and false for the response form.
class ConfigFormTest : public ::testing::TestWithParam<bool> {
 protected:
  FakeDialogs dialogs;
  Forms forms{dialogs};
  // Each call builds fresh lambdas that capture this. They therefore act on the fixture's
  // long-lived forms, not on a copy.
  FormView View() {
    if (GetParam())
      return {[this]() -> std::string& { return forms.periodic.data; },
              [this]() -> int& { return forms.periodic.binary; },
              [this] { forms.periodic.OnBinaryClicked(); }, [this] { return forms.periodic.OnOk(); }};
    return {[this]() -> std::string& { return forms.response.response; },
            [this]() -> int& { return forms.response.binary; },
            [this] { forms.response.OnBinaryClicked(); }, [this] { return forms.response.OnOk(); }};
  }
};

// The handler runs after binary already holds the new tick state. It keeps the tick for valid hex
// and resets it to 0 on bad data with a box. With the tick clear it checks nothing.
TEST_P(ConfigFormTest, BinaryClickChecksTheData) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dialogs.boxes.clear();
    FormView v = View();
    v.data() = c.data;
    v.binary() = c.binary;
    v.clickBinary();
    EXPECT_EQ(v.binary(), c.binaryAfterClick);
    // A case expects either no box or exactly one box.
    EXPECT_EQ(dialogs.Texts(), c.clickBox.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.clickBox});
  }
}

// OK returns whether the dialog closes. On bad data it shows the same box as the click but leaves
// the tick as it was.
TEST_P(ConfigFormTest, OkClosesOnlyOnValidData) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dialogs.boxes.clear();
    FormView v = View();
    v.data() = c.data;
    v.binary() = c.binary;
    EXPECT_EQ(v.ok(), c.closes);
    EXPECT_EQ(v.binary(), c.binary);  // OK never unticks Binary
    EXPECT_EQ(dialogs.Texts(), c.okBox.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.okBox});
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ConfigFormTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Periodic" : "Response"; });

// The pattern field is accepted even when it is empty or not hex, although Binary is ticked.
// Kind() returns the class name as a string.
TEST(CConfigRepAuto, PatternIsNeverChecked) {
  FakeDialogs dialogs;
  CConfigRepAuto form(dialogs);
  form.pattern = "";
  form.response = "0102";
  form.binary = 1;
  EXPECT_TRUE(form.OnOk());
  form.pattern = "not hex at all";
  EXPECT_TRUE(form.OnOk());
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_STREQ(form.Kind(), "CConfigRepAuto");
}

// Period, Delay and the response Delay are refused like the connection dialog's number fields
// when they do not read as a whole number; the refused field is named for the focus.
TEST(ConfigForms, NumberFieldsMustReadAsWholeNumbers) {
  // This is the single box shown for any refused number field, whichever field it is.
  constexpr const char* kBox = "Please enter an integer between 0 and 2147483647.";
  struct Case {
    const char* period;
    const char* delay;
    int refused;         // the periodic field named; 0: OK closes the dialog
    bool responseCloses;  // the same Delay in the automatic-response dialog
  };
  // Surrounding blanks are accepted. 2147483647 is the largest value accepted, and 2147483648,
  // "1e3", "-5" and "12ms" are refused. The response dialog has only Delay, so period-only
  // failures still let it close.
  const Case cases[] = {
      {"1000", "0", 0, true},
      {"0", " 250 ", 0, true},
      {"2147483647", "2147483647", 0, true},
      {"", "0", CConfigEnvPer::kPeriodEdit, true},
      {"   ", "0", CConfigEnvPer::kPeriodEdit, true},
      {"1000", "", CConfigEnvPer::kDelayEdit, false},
      {"12ms", "0", CConfigEnvPer::kPeriodEdit, true},
      {"-5", "0", CConfigEnvPer::kPeriodEdit, true},
      {"1000", "2147483648", CConfigEnvPer::kDelayEdit, false},
      {"1000", "1e3", CConfigEnvPer::kDelayEdit, false},
      {"", "", CConfigEnvPer::kPeriodEdit, false},  // the first field is named
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("period '") + c.period + "' delay '" + c.delay + "'");
    FakeDialogs dialogs;
    CConfigEnvPer periodic(dialogs);
    periodic.data = "PING";
    periodic.periodText = c.period;
    periodic.delayText = c.delay;
    EXPECT_EQ(periodic.OnOk(), c.refused == 0);
    // errorControl holds the id of the refused field, or 0 when OK accepts.
    EXPECT_EQ(periodic.errorControl, c.refused);
    EXPECT_EQ(dialogs.Texts(), c.refused ? std::vector<std::string>{kBox} : std::vector<std::string>{});

    FakeDialogs responseDialogs;
    CConfigRepAuto response(responseDialogs);
    response.response = "PONG";
    response.delayText = c.delay;
    EXPECT_EQ(response.OnOk(), c.responseCloses);
    EXPECT_EQ(response.errorControl, c.responseCloses ? 0 : CConfigRepAuto::kDelayEdit);
    EXPECT_EQ(responseDialogs.Texts(), c.responseCloses ? std::vector<std::string>{} : std::vector<std::string>{kBox});
  }
  // A number that reads is checked before the data, which keeps its own box.
  FakeDialogs dialogs;
  // The first OnOk is refused for the period. The second passes the numbers but fails on the empty
  // data. Boxes accumulate, so both appear in order.
  CConfigEnvPer periodic(dialogs);
  periodic.periodText = "x";
  periodic.delayText = "0";
  EXPECT_FALSE(periodic.OnOk());
  periodic.periodText = "10";
  EXPECT_FALSE(periodic.OnOk());
  EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{kBox, kNull}));
}

// PeriodMs and DelayMs parse the digit text. An empty text gives 0, and a value too large for an
// int clamps to 2147483647, whereas OnOk refuses such a value.
TEST(CConfigEnvPer, PeriodAndDelayFromTheDigitEdits) {
  FakeDialogs dialogs;
  CConfigEnvPer form(dialogs);
  form.periodText = "250";
  form.delayText = "";
  EXPECT_EQ(form.PeriodMs(), 250);
  EXPECT_EQ(form.DelayMs(), 0);
  form.periodText = "99999999999";  // more digits than an int holds
  EXPECT_EQ(form.PeriodMs(), 2147483647);
  EXPECT_STREQ(form.Kind(), "CConfigEnvPer");
}

}  // namespace
}  // namespace koru
