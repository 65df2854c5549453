/*
 * Runs the TIV, RUX, WQ and Lux decoders over frames of ten and twelve hex digits and checks the
 * console text, one field per line. A report starts with the frame and its first field, puts each
 * further field on a line indented by sixteen blanks, and ends with an empty line. Frames of the
 * wrong length or with a non-hex digit become a single "Received Frame:" line. Further tests pin
 * the pieces, their colours and where the timestamp goes.
 */
#include <gtest/gtest.h>

#include "decoders.h"
#include "piece_recorder.h"

namespace koru::test {
namespace {

using colours::kFrame;
using colours::kLabel;
using colours::kUnknownFrame;
using colours::kValue;

using Decoder = void (*)(std::string_view, const DecodeContext&, PieceSink&);

// luxFactor defaults to the same 0.53 that Context() uses, so only the Lux cases that set it get
// another divisor.
struct Case {
  const char* name;
  Decoder decode;
  const char* frame;
  std::string expected;
  float luxFactor = 0.53f;
};

std::string PrintCaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class TagReports : public testing::TestWithParam<Case> {};

TEST_P(TagReports, PrintsTheFieldLines) {
  PieceRecorder out;
  GetParam().decode(GetParam().frame, Context(false, false, GetParam().luxFactor), out);
  EXPECT_EQ(out.Text(), GetParam().expected);
}

const std::string kI(16, ' ');  // continuation lines start with 16 blanks

// In TIV, ID BF takes the high bits after the tag ID and RSSI BF the low five: 0xBC7F gives 0x5E3
// and 0x1F, and 0xFFF in a ten-digit frame gives 0x7F and 0x1F. The RUX counter is that field
// shifted right by two (0xFFF gives 0x3FF, 0x0010 gives 4). In WQ, the digit after RSSI HF holds
// the switch in bit 0 and low battery in bit 1. Corrected lux is lux divided by the factor: 64 /
// 0.53 = 120.754723. Hex digits echo in their received case.
INSTANTIATE_TEST_SUITE_P(
    Family, TagReports,
    testing::Values(
        Case{"Tiv12", DecodeTivFrame, "[5A123ABC7F07]",
             "[5A123ABC7F07] -> RSSI HF=090 (5Ah)\n" + kI + "ID TAG=4666 (123Ah)\n" + kI + "ID BF=1507 (5E3h)\n" +
                 kI + "RSSI BF=31 (1Fh)\n" + kI + "IR=7 (07h)\n\n"},
        Case{"Tiv10WithBfAllOnes", DecodeTivFrame, "[5A123FFF07]",
             "[5A123FFF07] -> RSSI HF=090 (5Ah)\n" + kI + "ID TAG=0291 (123h)\n" + kI + "ID BF=127 (7Fh)\n" + kI +
                 "RSSI BF=31 (1Fh)\n" + kI + "IR=7 (07h)\n\n"},
        Case{"Tiv12WithBfAllOnes", DecodeTivFrame, "[01000AFFFF0a]",
             "[01000AFFFF0a] -> RSSI HF=001 (01h)\n" + kI + "ID TAG=0010 (000Ah)\n" + kI + "ID BF=2047 (7FFh)\n" + kI +
                 "RSSI BF=31 (1Fh)\n" + kI + "IR=10 (0ah)\n\n"},
        Case{"Rux10CounterAllOnes", DecodeRuxFrame, "[5A123FFF07]",
             "[5A123FFF07] -> RSSI HF=090 (5Ah)\n" + kI + "ID TAG=0291 (123h)\n" + kI + "COMPTEUR=1023 (3FFh)\n" + kI +
                 "INFO FLAG=01 (1h)\n" + kI + "IR=7 (07h)\n\n"},
        Case{"Rux12", DecodeRuxFrame, "[FF12340010C8]",
             "[FF12340010C8] -> RSSI HF=255 (FFh)\n" + kI + "ID TAG=4660 (1234h)\n" + kI + "COMPTEUR=004 (4h)\n" + kI +
                 "INFO FLAG=00 (0h)\n" + kI + "IR=200 (C8h)\n\n"},
        Case{"WqSwitchOffBatteryLow", DecodeWqFrame, "[5A2ABCDE07]",
             "[5A2ABCDE07] -> RSSI HF=090 (5Ah)\n" + kI + "ID TAG=703710 (ABCDEh)\n" + kI + "INFO SWITCH=00 (0h)\n" +
                 kI + "IR=7 (07h)\n" + kI + "LOW BATT=001 (1h)\n\n"},
        Case{"WqBothOn", DecodeWqFrame, "[5A3000010700]",
             "[5A3000010700] -> RSSI HF=090 (5Ah)\n" + kI + "ID TAG=0263 (0000107h)\n" + kI + "INFO SWITCH=01 (1h)\n" +
                 kI + "IR=0 (00h)\n" + kI + "LOW BATT=001 (1h)\n\n"},
        Case{"WqBothOff", DecodeWqFrame, "[5A40000107]",
             "[5A40000107] -> RSSI HF=090 (5Ah)\n" + kI + "ID TAG=0001 (00001h)\n" + kI + "INFO SWITCH=00 (0h)\n" +
                 kI + "IR=7 (07h)\n" + kI + "LOW BATT=000 (0h)\n\n"},
        Case{"Lux", DecodeLuxFrame, "[0A01241903]",
             "[0A01241903] -> RSSI HF=010 (0Ah)\n" + kI + "ID TAG=0018 (012h)\n" + kI + "Lux=64.000000\n" + kI +
                 "Lux(corrected)=120.754723\n" + kI + "IR=3 (03h)\n\n"},
        Case{"LuxZero", DecodeLuxFrame, "[0A01200003]",
             "[0A01200003] -> RSSI HF=010 (0Ah)\n" + kI + "ID TAG=0018 (012h)\n" + kI + "Lux=0.000000\n" + kI +
                 "Lux(corrected)=0.000000\n" + kI + "IR=3 (03h)\n\n"},
        Case{"LuxLargest", DecodeLuxFrame, "[0A012FFF03]",
             "[0A012FFF03] -> RSSI HF=010 (0Ah)\n" + kI + "ID TAG=0018 (012h)\n" + kI + "Lux=1336934.375000\n" + kI +
                 "Lux(corrected)=1336934.375000\n" + kI + "IR=3 (03h)\n\n",
             1.0f},
        Case{"LuxOtherFactor", DecodeLuxFrame, "[0A01241903]",
             "[0A01241903] -> RSSI HF=010 (0Ah)\n" + kI + "ID TAG=0018 (012h)\n" + kI + "Lux=64.000000\n" + kI +
                 "Lux(corrected)=32.000000\n" + kI + "IR=3 (03h)\n\n",
             2.0f},
        Case{"LuxTwelveDigitsRefused", DecodeLuxFrame, "[0A0124190300]", "Received Frame: [0A0124190300]\n"},
        Case{"ElevenDigitsRefused", DecodeTivFrame, "[5A123ABC7F0]", "Received Frame: [5A123ABC7F0]\n"},
        Case{"NonHexRefused", DecodeRuxFrame, "[5A123FFG07]", "Received Frame: [5A123FFG07]\n"},
        Case{"ThreeCharactersVanish", DecodeWqFrame, "[5A1]", ""},
        Case{"FourCharactersRefused", DecodeWqFrame, "[5A12]", "Received Frame: [5A12]\n"},
        Case{"OkIsNotSpecial", DecodeTivFrame, "[OK5A123FFF07]", "Received Frame: [OK5A123FFF07]\n"}),
    PrintCaseName);

// The Lux report as pieces. A field with a hex value is label, value, label, and only the closing
// "h)" ends the line. The two lux lines have no value piece. The final empty label piece with a
// line feed is the blank line that closes the report.
TEST(TagReportDecoder, PiecesAndColours) {
  PieceRecorder out;
  DecodeLuxFrame("[0A01241903]", Context(), out);
  const std::vector<Piece> expected = {
      {"[0A01241903]", kFrame, false},
      {" -> RSSI HF=010 (", kLabel, false},
      {"0A", kValue, false},
      {"h)", kLabel, true},
      {"                ID TAG=0018 (", kLabel, false},
      {"012", kValue, false},
      {"h)", kLabel, true},
      {"                Lux=64.000000", kLabel, true},
      {"                Lux(corrected)=120.754723", kLabel, true},
      {"                IR=3 (", kLabel, false},
      {"03", kValue, false},
      {"h)", kLabel, true},
      {"", kLabel, true},
  };
  EXPECT_EQ(out.pieces, expected);
}

// An unknown frame is one piece in the unknown-frame colour that ends its own line; the time stamp
// goes after "Received Frame: ", not before it.
TEST(TagReportDecoder, UnknownFrameStampedEndsItsLine) {
  PieceRecorder out;
  DecodeTivFrame("[5A12]", Context(true), out);
  const std::vector<Piece> expected = {{"Received Frame: 12:34:56;[5A12]", kUnknownFrame, true}};
  EXPECT_EQ(out.pieces, expected);
}

// On a decoded frame, the stamp goes in front of the frame inside the same piece, and that piece
// does not end the line because the first field follows it.
TEST(TagReportDecoder, FrameLineStamped) {
  PieceRecorder out;
  DecodeTivFrame("[5A123FFF07]", Context(true), out);
  ASSERT_FALSE(out.pieces.empty());
  EXPECT_EQ(out.pieces[0], (Piece{"12:34:56;[5A123FFF07]", kFrame, false}));
}

}  // namespace
}  // namespace koru::test
