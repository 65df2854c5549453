/*
 * Tests ParseAnalysisModel and AnalyseCustomFrame, both called directly and through the session's
 * model edit. A model is a frame pattern between markers whose repeated capital letters mark
 * fields; parsing gives each field's first and last index after the opening marker, plus a
 * format-error flag. AnalyseCustomFrame writes the frame line, then one line per field, to a piece
 * recorder, and takes the time stamp and display mode from a test Context. The ModelEdit fixture
 * puts text into a fake session and parses it through DecodeView, so the session's controls are
 * read first.
 */
#include <gtest/gtest.h>

#include "analysis_model.h"
#include "decode_subsystem.h"
#include "fakes.h"
#include "ids.h"
#include "piece_recorder.h"

namespace koru::test {
namespace {

using colours::kFrame;
using colours::kLabel;
using colours::kValue;

// Defaulted equality lets a whole vector of fields be compared in one EXPECT_EQ.
struct Field {
  int first, last;
  bool operator==(const Field&) const = default;
};

std::vector<Field> FieldsOf(const AnalysisModel& m) {
  std::vector<Field> f;
  // lastField is the index of the last field, not a count, hence <=; "[AABBBBCC]" has lastField 2
  // and three fields.
  for (int i = 0; i <= m.lastField; ++i) f.push_back({m.first[i], m.last[i]});
  return f;
}

TEST(ParseAnalysisModel, Accepted) {
  struct {
    const char* text;
    bool binary;
    std::vector<Field> fields;
  } cases[] = {
      {"[AABBBBCC]", false, {{0, 1}, {2, 5}, {6, 7}}},
      {"[ABCDEFGHIJJJ]", false, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 11}}},
      {"[AB)", false, {{0, 0}, {1, 1}}},
      {"(AAB]", false, {{0, 1}, {2, 2}}},
      {"xy[AB]zz", false, {{0, 0}, {1, 1}}},
      {"5BAABB5D", true, {{0, 1}, {2, 3}}},
  };
  // "[" or "(" opens and "]" or ")" closes, in any pairing; indices count from just after the
  // opening marker, so "xy[AB]zz" gives {0,0},{1,1}; in binary the markers are the hex pairs 5B
  // and 5D, so "5BAABB5D" gives AA at 0-1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ModelParse p = ParseAnalysisModel(c.text, c.binary);
    EXPECT_FALSE(p.formatError);
    EXPECT_EQ(FieldsOf(p.model), c.fields);
    EXPECT_EQ(p.model.text, c.text);
  }
}

TEST(ParseAnalysisModel, FormatErrors) {
  // Errors: letters out of order, lower case, a space, a digit, a letter used again after another,
  // and an eleventh letter; only the last letter may span several places ("JJJ").
  for (const char* text : {"[AACB]", "[BA]", "[AAa]", "[AB CD]", "[ABA]", "[aB]", "[A1]", "[ABCDEFGHIJK]",
                           "[ABCDEFGHIJA]"}) {
    SCOPED_TRACE(text);
    ModelParse p = ParseAnalysisModel(text, false);
    EXPECT_TRUE(p.formatError);
    EXPECT_FALSE(p.model.HasFields());
  }
}

TEST(ParseAnalysisModel, SilentlyWithoutField) {
  struct {
    const char* text;
    bool binary;
  } cases[] = {
      {"", false}, {"[]", false}, {"AABB", false}, {"[AABB", false}, {"AABB]", false},
      {"5BAABB5D", false},  // binary markers are not markers in ASCII display
      {"[AABB]", true},     // and the other way round
      {"5B5D", true},
  };
  // Missing markers, an empty body, or the other display's markers give no fields and no error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ModelParse p = ParseAnalysisModel(c.text, c.binary);
    EXPECT_FALSE(p.formatError);
    EXPECT_FALSE(p.model.HasFields());
  }
}

const std::string kDec = " (d\xE9" "c)";

// Expected text of one field line, e.g. "-> AA = 0A (hex) = 10" followed by kDec and a line feed.
std::string FieldLine(const std::string& name, const std::string& value, const std::string& number) {
  return "-> " + name + " = " + value + " (hex) = " + number + kDec + "\n";
}

TEST(AnalyseCustomFrame, Cases) {
  struct {
    const char* name;
    const char* model;
    bool binary;
    const char* frame;
    std::string expected;
  } cases[] = {
      {"Example", "[AABBBBCC]", false, "[0A00FF12]",
       "[0A00FF12]\n" + FieldLine("AA", "0A", "10") + FieldLine("BBBB", "00FF", "255") + FieldLine("CC", "12", "18") +
           "\n"},
      {"OneLonger", "[AABBBBCC]", false, "[0A00FF123]", "[0A00FF123]\n"},
      {"OneShorter", "[AABBBBCC]", false, "[0A00FF1]", "[0A00FF1]\n"},
      {"EmptyModel", "", false, "[0A]", "[0A]\n"},
      {"ErrorModel", "[BA]", false, "[0A]", "[0A]\n"},
      {"Binary", "5BAABB5D", true, "5B0A0B5D", "5B0A0B5D\n" + FieldLine("AA", "0A", "10") + FieldLine("BB", "0B", "11") + "\n"},
      {"Beyond32Bits", "[AAAAAAAAAB]", false, "[123456789F]",
       "[123456789F]\n" + FieldLine("AAAAAAAAA", "123456789", "-1") + FieldLine("B", "F", "15") + "\n"},
      {"EightDigitsNegative", "[AAAAAAAA]", false, "[80000000]",
       "[80000000]\n" + FieldLine("AAAAAAAA", "80000000", "-2147483648") + "\n"},
      {"NotHex", "[AAB]", false, "[G10]", "[G10]\n" + FieldLine("AA", "G1", "0") + FieldLine("B", "0", "0") + "\n"},
      {"LeadingHexPart", "[AAAB]", false, "[1G21]", "[1G21]\n" + FieldLine("AAA", "1G2", "1") + FieldLine("B", "1", "1") + "\n"},
      {"AnyMarkersInTheFrame", "[AB]", false, "x01y", "x01y\n" + FieldLine("A", "0", "0") + FieldLine("B", "1", "1") + "\n"},
  };
  // The frame must have exactly the model's length, or only the frame line is written. More than
  // eight hex digits gives -1, and eight with the top bit set gives a negative number; non-hex
  // text counts only its leading hex part ("1G2" is 1, "G1" is 0); the frame's own markers are not
  // checked ("x01y").
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelParse p = ParseAnalysisModel(c.model, c.binary);
    PieceRecorder out;
    AnalyseCustomFrame(c.frame, p.model, Context(false, c.binary), out);
    EXPECT_EQ(out.Text(), c.expected);
  }
}

TEST(AnalyseCustomFrame, PiecesColoursAndTimeStamp) {
  // Context(true) puts "12:34:56;" in front of the frame. Labels and values alternate colours,
  // each field line ends on the kDec piece with a line feed, and an empty value piece with a line
  // feed closes the analysis.
  ModelParse p = ParseAnalysisModel("[AB]", false);
  PieceRecorder out;
  AnalyseCustomFrame("[1F]", p.model, Context(true), out);
  const std::vector<Piece> expected = {
      {"12:34:56;[1F]", kFrame, true},
      {"-> ", kLabel, false}, {"A", kValue, false}, {" = ", kLabel, false}, {"1", kValue, false},
      {" (hex) = ", kLabel, false}, {"1", kValue, false}, {kDec, kLabel, true},
      {"-> ", kLabel, false}, {"B", kValue, false}, {" = ", kLabel, false}, {"F", kValue, false},
      {" (hex) = ", kLabel, false}, {"15", kValue, false}, {kDec, kLabel, true},
      {"", kValue, true},
  };
  EXPECT_EQ(out.pieces, expected);
}

// A model parsed in ASCII display keeps its fields when the display turns binary; frames then
// lose two characters at each end, and the last field finds fewer characters than it spans.
TEST(AnalyseCustomFrame, FieldsPastTheInnerTextAfterADisplaySwitch) {
  // In ASCII the fields are {0,1} and {2,3}; the binary frame's inner text "AB" fills AA (171),
  // and BB finds nothing and reads 0.
  ModelParse p = ParseAnalysisModel("[AABB]", false);
  PieceRecorder out;
  AnalyseCustomFrame("5BAB5D", p.model, Context(false, true), out);
  EXPECT_EQ(out.Text(), "5BAB5D\n" + FieldLine("AA", "AB", "171") + FieldLine("BB", "", "0") + "\n");
}

// Edit returns true on a format error, as the tests below rely on.
class ModelEdit : public testing::Test {
 protected:
  FakeSession fake;
  CKORUDlg& session = fake.session;
  AnalysisModel model;

  bool Edit(const std::string& text) {
    session.analysisModelText = text;
    return ParseAnalysisModel(DecodeView::Of(session), model);
  }
};

TEST_F(ModelEdit, FormatErrorIsReturnedAndEmptiesTheModel) {
  // A valid model first, so the test can show that a format error clears fields that were already
  // there.
  EXPECT_FALSE(Edit("[AABB]"));
  ASSERT_TRUE(model.HasFields());
  EXPECT_TRUE(Edit("[AACB]"));
  EXPECT_FALSE(model.HasFields());
  EXPECT_TRUE(fake.dialogs.boxes.empty());  // the edit's owner says it, when the edit is left
}

TEST_F(ModelEdit, MissingMarkersAndEmptyBodyAreSilent) {
  for (const char* text : {"", "[]", "AABB", "[AABB"}) {
    EXPECT_FALSE(Edit(text)) << text;
    EXPECT_FALSE(model.HasFields()) << text;
  }
  EXPECT_TRUE(fake.dialogs.boxes.empty());
}

TEST_F(ModelEdit, ReadsTheControlsFirst) {
  // The operator's latest text and display mode reach the session only through the controls.
  fake.controls.onRead = [&] {
    session.analysisModelText = "5BAB5D";
    session.binaryMode = 1;
  };
  Edit("[AB]");
  EXPECT_EQ(model.text, "5BAB5D");
  EXPECT_EQ(model.lastField, 1);
}

}  // namespace
}  // namespace koru::test
