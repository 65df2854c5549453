/*
 * Checks the KVR decoder by passing frames to DecodeKvrFrame with a Context and a PieceRecorder.
 * The parameterised cases compare the joined text of the recorded pieces. Two tests compare the
 * pieces themselves, each with its text, its colour and whether it ends its line. A last test
 * checks the ORBX and KVR answer tables through FindAnswerParameter.
 */
#include <gtest/gtest.h>

#include "decoders.h"
#include "parameter_tables.h"
#include "piece_recorder.h"

namespace koru::test {
namespace {

using colours::kFrame;
using colours::kValue;

// One frame, whether the context stamps it, and the exact text expected; an empty expectation
// means the frame must print nothing.
struct Case {
  const char* name;
  const char* frame;
  bool timeStamp;
  std::string expected;
};

// The case name becomes the test's suffix, so names must be unique and valid identifiers.
std::string PrintCaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class KvrFrames : public testing::TestWithParam<Case> {};

TEST_P(KvrFrames, PrintsTheFrameAndItsExplanation) {
  PieceRecorder out;
  DecodeKvrFrame(GetParam().frame, Context(GetParam().timeStamp), out);
  EXPECT_EQ(out.Text(), GetParam().expected);
}

// The expected text of an event frame: its line, then the tag ID indented on a second line with an
// "h" suffix, then a blank line.
std::string Event(const std::string& line, const std::string& tag) {
  return line + "\n                     TagID: " + tag + "h\n\n";
}

// In the event cases, the reader number equals the low six bits of the last byte, so 3F gives 63
// and 81 gives 01; the first byte plays no part. Stamped cases show the context's time "12:34:56"
// and a ';' before the frame. Answers decode with or without "OK", in four or six digits, and
// between brackets or parentheses. Eight or two digits, an empty payload, other text, or "OK"
// inside a version print nothing.
INSTANTIATE_TEST_SUITE_P(
    Forms, KvrFrames,
    testing::Values(
        Case{"ContextualEntry", "[01ABCDEF41]", false, Event("[01ABCDEF41]; Reader 01: Contextual Stack Entry", "ABCDEF")},
        Case{"EventStamped", "[01ABCDEF41]", true,
             Event("12:34:56;[01ABCDEF41]; Reader 01: Contextual Stack Entry", "ABCDEF")},
        Case{"Status3F", "[0012345F3F]", false, Event("[0012345F3F]; Reader 63: SDP, SAS or INV Entry", "12345F")},
        Case{"Status3E", "[0012345F3E]", false, Event("[0012345F3E]; Reader 62: SDP, SAS or INV Exit", "12345F")},
        Case{"Status40", "[00abcdef40]", false, Event("[00abcdef40]; Reader 00: Contextual Stack Exit", "abcdef")},
        Case{"Status80", "[0012345680]", false, Event("[0012345680]; Reader 00: parking Exit", "123456")},
        Case{"Status81", "[0012345681]", false, Event("[0012345681]; Reader 01: parking Entry", "123456")},
        Case{"StatusC1", "[00123456C1]", false, Event("[00123456C1]; Reader 01: Unknown Type Of Frame", "123456")},
        Case{"StatusC0", "[00123456C0]", false, Event("[00123456C0]; Reader 00: Unknown Type Of Frame", "123456")},
        Case{"AnswerAfterOk", "[OK120500]", false, "[OK120500]-> UART1 RS232 Speed = 05h (38400 bauds)\n"},
        Case{"AnswerStamped", "[120500]", true, "12:34:56;[120500]-> UART1 RS232 Speed = 05h (38400 bauds)\n"},
        Case{"FourDigitAnswer", "[1205]", false, "[1205]-> UART1 RS232 Speed = 05h (38400 bauds)\n"},
        Case{"ReaderIdWriteCode19", "[1905]", false, "[1905]-> Reader ID = 05h (5)\n"},
        Case{"ReaderIdReadCode09", "[09FF]", false, "[09FF]-> Reader ID = FFh (255)\n"},
        Case{"Code0AIsNotReaderId", "[0A05]", false, "[0A05]\n"},
        Case{"RadioLengthLowerCaseUnknown", "[1003]", false, "[1003]-> Radio Frame Lentgh = 03h (unknown)\n"},
        Case{"SpeedUnknown", "[12FF]", false, "[12FF]-> UART1 RS232 Speed = FFh (Unknown)\n"},
        Case{"NumbersAreUnsigned", "[C880]", false, "[C880]-> Timeout GPRSOK (x10min) = 80h (128)\n"},
        Case{"ParityWriteCode", "[CB04]", false, "[CB04]-> UART1 RS232 Parity = 04h (Odd Parity, 2 stop)\n"},
        Case{"ParenthesisFrame", "(0102)", false, "(0102)-> Operating Mode = 02h (On Line)\n"},
        Case{"ParenthesisEvent", "(01ABCDEF41)", false, Event("(01ABCDEF41); Reader 01: Contextual Stack Entry", "ABCDEF")},
        Case{"EightHexDigitsPrintNothing", "[01020304]", false, ""},
        Case{"TwoHexDigitsPrintNothing", "[01]", false, ""},
        Case{"EmptyPayloadPrintsNothing", "[]", false, ""},
        Case{"Version", "[VE2.1]", false, "[VE2.1]-> Software Version = 2.1\n"},
        Case{"VersionStamped", "[VE2.1]", true, "12:34:56;[VE2.1]-> Software Version = 2.1\n"},
        Case{"OtherTextPrintsNothing", "[XY2.1]", false, ""},
        Case{"OkAnywhereSpoilsAVersion", "[VEOK1.0]", false, ""}),
    PrintCaseName);

// The frame text and its ';' leave the line open. The explanation and tag pieces each end a line,
// and a final empty piece gives the blank line. All four pieces use the frame colour.
TEST(KvrDecoder, EventPiecesAndColours) {
  PieceRecorder out;
  DecodeKvrFrame("[01ABCDEF41]", Context(), out);
  const std::vector<Piece> expected = {
      {"[01ABCDEF41];", kFrame, false},
      {" Reader 01: Contextual Stack Entry", kFrame, true},
      {"                     TagID: ABCDEFh", kFrame, true},
      {"", kFrame, true},
  };
  EXPECT_EQ(out.pieces, expected);
}

// Only the parenthesised meaning takes the value colour, and that piece ends the line.
TEST(KvrDecoder, AnswerPiecesAndColours) {
  PieceRecorder out;
  DecodeKvrFrame("[OK120500]", Context(), out);
  const std::vector<Piece> expected = {
      {"[OK120500]", kFrame, false},
      {"-> UART1 RS232 Speed = 05h ", kFrame, false},
      {"(38400 bauds)", kValue, true},
  };
  EXPECT_EQ(out.pieces, expected);
}

// Every code of the answer tables is found by its read and its write code alike, and no code
// belongs to two parameters.
TEST(AnswerTables, CodesAreUniqueAndFoundByBothCodes) {
  // The lookup must return the address of that very element. If a code were held twice, the lookup
  // would stop at the first holder, and the pointer for the second would differ.
  for (auto table : {OrbxAnswerParameters(), KvrAnswerParameters()}) {
    for (const AnswerParameter& p : table) {
      SCOPED_TRACE(p.name);
      EXPECT_EQ(FindAnswerParameter(table, p.readCode), &p);
      EXPECT_EQ(FindAnswerParameter(table, p.writeCode), &p);
    }
  }
  // The counts are pinned, so an entry added or lost is noticed even when the lookups still agree.
  EXPECT_EQ(OrbxAnswerParameters().size(), 22u);
  EXPECT_EQ(KvrAnswerParameters().size(), 28u);
}

}  // namespace
}  // namespace koru::test
