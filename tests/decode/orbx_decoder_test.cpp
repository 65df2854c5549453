/*
 * Checks the ORBX decoder by running each parameterised frame through DecodeOrbxFrame twice: once
 * with only a PieceRecorder, and once with a ReadingRecorder hung on the context's readings
 * pointer. Both runs must give the same text, and the second must also hand over the expected tag
 * reading. Other tests check the pieces' colours and line ends, a long time-of-day text, and the
 * true or false result of DecodeOrbxAnswer.
 */
#include <gtest/gtest.h>

#include "decoders.h"
#include "piece_recorder.h"
#include "reading_recorder.h"

namespace koru::test {
namespace {

using colours::kFrame;
using colours::kLabel;
using colours::kUnknownFrame;
using colours::kValue;

// One frame, whether the context stamps it, its expected text, and its expected reading text,
// which stays empty for every case that is not a tag detection.
struct Case {
  const char* name;
  const char* frame;
  bool timeStamp;
  std::string expected;
  std::string reading = "";  // the tag readings handed beside the text  // the pieces' text, "\n" where a piece ends its line
};

std::string PrintCaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class OrbxFrames : public testing::TestWithParam<Case> {};

TEST_P(OrbxFrames, PrintsTheFrameAndItsExplanation) {
  PieceRecorder out;
  DecodeOrbxFrame(GetParam().frame, Context(GetParam().timeStamp), out);
  EXPECT_EQ(out.Text(), GetParam().expected);
}

// Attaching a readings recorder must leave the printed text unchanged.
TEST_P(OrbxFrames, HandsTheTagReadingBesideTheSameText) {
  PieceRecorder out;
  ReadingRecorder readings;
  DecodeContext ctx = Context(GetParam().timeStamp);
  ctx.readings = &readings;
  DecodeOrbxFrame(GetParam().frame, ctx, out);
  EXPECT_EQ(out.Text(), GetParam().expected);
  EXPECT_EQ(readings.text, GetParam().reading);
}

// The prefix of each flag line after the first, with ditto marks standing under the frame; the
// stamped form is wider to match the longer stamped first line.
const std::string kDitto = "  \"  \"  ";
const std::string kDittoStamped = "             \"  \"  ";

// In TagDetection8, [0105FF12] gives level 01, ID 05FF printed as 1535 padded to eight digits, and
// IR 12h as 18. The reading repeats these as "ORBX 05FF #1535 r18 L1" with "@12:34:56", even when
// the frame is unstamped. "OK" anywhere removes the first two characters, so [AB0AOK] is read as
// 0AOK. Code C8 is signed, so 80h gives -128, while 0C gives 128. Write code 02 explains like read
// code 01.
INSTANTIATE_TEST_SUITE_P(
    Forms, OrbxFrames,
    testing::Values(
        Case{"StackCountAfterOk", "[OK0A01]", false, "[OK0A01]-> Reader=1 (01h): Nb of Tags In The Stack = 10\n"},
        Case{"OkAnywhereDropsTheFirstTwo", "[AB0AOK]", false,
             "[AB0AOK]-> Reader=0 (OKh): Nb of Tags In The Stack = 10\n"},
        Case{"TagDetection8", "[0105FF12]", false, "[0105FF12] -> Nv=1  ID=00001535 (05FFh)  IR=18 (12h)\n", "ORBX 05FF #1535 r18 L1 @12:34:56"},
        Case{"TagDetection10", "[0A123456FF]", false, "[0A123456FF] -> Nv=10  ID=01193046 (123456h)  IR=255 (FFh)\n", "ORBX 123456 #1193046 r255 L10 @12:34:56"},
        Case{"TagDetectionLowerCase", "[01abcd12]", false, "[01abcd12] -> Nv=1  ID=00043981 (abcdh)  IR=18 (12h)\n", "ORBX abcd #43981 r18 L1 @12:34:56"},
        Case{"TagDetectionAfterOk", "[OKFF0000FF]", false, "[OKFF0000FF] -> Nv=255  ID=00000000 (0000h)  IR=255 (FFh)\n", "ORBX 0000 #0 r255 L255 @12:34:56"},
        Case{"TagDetectionWidestId", "[00FFFFFF00]", false, "[00FFFFFF00] -> Nv=0  ID=16777215 (FFFFFFh)  IR=0 (00h)\n", "ORBX FFFFFF #16777215 r0 L0 @12:34:56"},
        Case{"TagDetectionStamped", "[0105FF12]", true,
             "12:34:56;[0105FF12] -> Nv=1  ID=00001535 (05FFh)  IR=18 (12h)\n", "ORBX 05FF #1535 r18 L1 @12:34:56"},
        Case{"OkOkBecomesTooShortAndUnknown", "[OKOK]", false, "Received Frame: [OKOK]\n"},
        Case{"UnknownStamped", "[OKOK]", true, "Received Frame: 12:34:56;[OKOK]\n"},
        Case{"VersionOfEightNonHex", "[VE1.2.3a]", false, "[VE1.2.3a] -> Software Version = 1.2.3a\n"},
        Case{"VersionOfOtherLength", "[VEabcdefghij]", false, "[VEabcdefghij] -> Software Version = abcdefghij\n"},
        Case{"EightNonHexWithoutVe", "[XE1.2.3a]", false, "Received Frame: [XE1.2.3a]\n"},
        Case{"EightNonHexNotVersion", "[0105FG12]", false, "Received Frame: [0105FG12]\n"},
        Case{"FourCharVeIsAStackCount", "[VE12]", false, "[VE12]-> Reader=18 (12h): Nb of Tags In The Stack = 0\n"},
        Case{"SixCharVeIsAnAnswer", "[VE1234]", false, "[VE1234]\n"},
        Case{"TooShortVanishes", "[123]", false, ""},
        Case{"MarkersOnly", "[]", false, ""},
        Case{"NumberWithUnit", "[052A00]", false,
             "[052A00]-> Delay before signaling the tag is out of range = 2Ah (42 sec)\n"},
        Case{"Milliseconds", "[172A00]", false, "[172A00]-> RS232 Answer Delay = 2Ah (42 millisec)\n"},
        Case{"ThresholdUnsigned", "[0C8000]", false, "[0C8000]-> Reading Threshold = 80h (128)\n"},
        Case{"AttenuationSigned", "[C88000]", false, "[C88000]-> Attenuation level = 80h (-128)\n"},
        Case{"AttenuationMinusOne", "[C9FF00]", false, "[C9FF00]-> Attenuation level = FFh (-1)\n"},
        Case{"ReceptionMethod10", "[1E1000]", false, "[1E1000]-> Radio Reception Method = 10h (HDx4 (47us))\n"},
        Case{"ReceptionMethod01Unknown", "[1E0100]", false, "[1E0100]-> Radio Reception Method = 01h (Unknown)\n"},
        Case{"WriteCodeLikeReadCode", "[020300]", false,
             "[020300]-> Operating mode = 03h (Contextual Repeat Content)\n"},
        Case{"StackFormatFF", "[2FFF00]", false, "[2FFF00]-> Stack Content Send Format = FFh (Total Number Of Tags)\n"},
        Case{"UnknownCodeEndsTheFrameLine", "[770000]", false, "[770000]\n"},
        Case{"Flags", "[222A00]", false,
             "[222A00]-> RW Protocol Speed = 0 (Slow, ILS Tag)\n" + kDitto +
                 "-> Checksum Length = 1 (16 bits)\n" + kDitto + "-> Relay Controlled By = 0 (OK Order Only)\n" +
                 kDitto + "-> Temperature Filtering = 1 (Enabled)\n" + kDitto +
                 "-> Erasing The Stack After Reading = 0 (Disabled)\n" + kDitto +
                 "-> Weakest Tag Replacement = 1 (Enabled)\n"},
        Case{"FlagsStamped", "[231500]", true,
             "12:34:56;[231500]-> RW Protocol Speed = 1 (Fast, IR Tag)\n" + kDittoStamped +
                 "-> Checksum Length = 0 (8 bits)\n" + kDittoStamped +
                 "-> Relay Controlled By = 1 (OK Order And Stack Content)\n" + kDittoStamped +
                 "-> Temperature Filtering = 0 (Disabled)\n" + kDittoStamped +
                 "-> Erasing The Stack After Reading = 1 (Enabled)\n" + kDittoStamped +
                 "-> Weakest Tag Replacement = 0 (Disabled)\n"}),
    PrintCaseName);

// A tag detection splits into nine pieces: the frame in the frame colour, fixed texts as labels,
// and each value as its own value piece; only the last piece ends the line.
TEST(OrbxDecoder, TagDetectionPiecesAndColours) {
  PieceRecorder out;
  DecodeOrbxFrame("[0105FF12]", Context(), out);
  const std::vector<Piece> expected = {
      {"[0105FF12]", kFrame, false}, {" -> Nv=", kLabel, false},       {"1", kValue, false},
      {"  ID=00001535 (", kLabel, false}, {"05FF", kValue, false},    {"h)", kLabel, false},
      {"  IR=18 (", kLabel, false},  {"12", kValue, false},           {"h)", kLabel, true},
  };
  EXPECT_EQ(out.pieces, expected);
}

// A time-of-day text of any length (the line is composed in a fixed buffer until it is not).
TEST(OrbxDecoder, TagDetectionWithALongTimeText) {
  // Whatever the length, the whole time text goes into the first piece and the piece count stays
  // at nine.
  for (size_t length : {size_t(60), size_t(70), size_t(500)}) {
    const std::string time(length, 't');
    DecodeContext ctx = Context(true);
    ctx.timeOfDay = time;
    PieceRecorder out;
    DecodeOrbxFrame("[0105FF12]", ctx, out);
    EXPECT_EQ(out.Text(), time + ";[0105FF12] -> Nv=1  ID=00001535 (05FFh)  IR=18 (12h)\n") << length;
    ASSERT_EQ(out.pieces.size(), 9u);
    EXPECT_EQ(out.pieces[0].text, time + ";[0105FF12]");
  }
}

// An answer gives three pieces: the frame, the label with the raw hex, and the parenthesised
// meaning in the value colour.
TEST(OrbxDecoder, AnswerPiecesAndColours) {
  PieceRecorder out;
  DecodeOrbxFrame("[C88000]", Context(), out);
  const std::vector<Piece> expected = {
      {"[C88000]", kFrame, false}, {"-> Attenuation level = 80h ", kFrame, false}, {"(-128)", kValue, true}};
  EXPECT_EQ(out.pieces, expected);

  // 13 pieces are the frame, then a label piece and a value piece for each of the six flags; bit 0
  // of 01 selects the Fast text.
  PieceRecorder flags;
  DecodeOrbxFrame("[220100]", Context(), flags);
  ASSERT_EQ(flags.pieces.size(), 13u);
  EXPECT_EQ(flags.pieces[1], (Piece{"-> RW Protocol Speed = ", kFrame, false}));
  EXPECT_EQ(flags.pieces[2], (Piece{"1 (Fast, IR Tag)", kValue, true}));
}

// An unknown frame is a single piece in its own colour that ends its own line.
TEST(OrbxDecoder, UnknownFrameColourAndLineEnd) {
  PieceRecorder out;
  DecodeOrbxFrame("[OKOK]", Context(), out);
  ASSERT_EQ(out.pieces.size(), 1u);
  EXPECT_EQ(out.pieces[0].colour, kUnknownFrame);
  EXPECT_TRUE(out.pieces[0].lineFeed);
}

// DecodeOrbxAnswer returns true only when it prints. An unknown code, a VE text, an odd length or
// an empty payload prints nothing and returns false, yet DecodeOrbxFrame still prints a frame such
// as [770000] on its own.
TEST(OrbxDecoder, AnswerReportsWhetherItExplained) {
  struct {
    const char* payload;
    bool printed;
  } cases[] = {{"0A01", true}, {"0C8000", true}, {"770000", false}, {"VE1234", false}, {"12345", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    PieceRecorder out;
    EXPECT_EQ(DecodeOrbxAnswer(c.payload, Context(), out), c.printed);
    // Printing and the true result must always go together.
    EXPECT_EQ(out.pieces.empty(), !c.printed);
  }
}

}  // namespace
}  // namespace koru::test
