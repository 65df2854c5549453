/*
 * Checks the sensor-frame decoders by what they write to a PieceRecorder: a table test of
 * TemperatureText on its own, a parameterised suite comparing each frame's whole console text, and
 * one test pinning the exact pieces and colours of a temperature line. Each decode gets a fresh
 * recorder and a DecodeContext from Context(), so only the timestamp flag differs between cases.
 */
#include <gtest/gtest.h>

#include "decoders.h"
#include "piece_recorder.h"

namespace koru::test {
namespace {

using colours::kFrame;
using colours::kLabel;
using colours::kValue;

// The readings act as 12-bit two's-complement sixteenths of a degree: 0x191 = 401, and 401/16 =
// 25.0625 is shown as " 25.06"; 0xE6F = 3695 - 4096 = -401 is shown as "-25.06". Anything above
// 0x7D0 (125.00) or below 0xC90 (-55.00) gives an empty string, and lower-case digits read the
// same as upper-case ones.
TEST(TemperatureText, ReadingTable) {
  struct {
    const char* reading;
    const char* text;
  } cases[] = {
      {"000", "  0.00"}, {"050", "  5.00"},  {"191", " 25.06"},  {"7D0", "125.00"}, {"7D1", ""},
      {"800", ""},       {"C8F", ""},        {"C90", "-55.00"},  {"FF8", " -0.50"}, {"FFF", " -0.06"},
      {"fff", " -0.06"}, {"E6F", "-25.06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reading);
    EXPECT_EQ(TemperatureText(c.reading), c.text);
  }
}

using Decoder = void (*)(std::string_view, const DecodeContext&, PieceSink&);

// One row of the frame suite; name also becomes the test's suffix through PrintCaseName, so it
// must be a valid gtest name.
struct Case {
  const char* name;
  Decoder decode;
  const char* frame;
  bool timeStamp;
  std::string expected;
};

std::string PrintCaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class SensorFrames : public testing::TestWithParam<Case> {};

TEST_P(SensorFrames, PrintOneLine) {
  PieceRecorder out;
  GetParam().decode(GetParam().frame, Context(GetParam().timeStamp), out);
  EXPECT_EQ(out.Text(), GetParam().expected);
}

// With a stamp, the time of day and a semicolon come before the frame. A reading out of range
// leaves Temperature= empty but keeps the unit. Frames of nine or eleven digits, or with a non-hex
// digit, are echoed after "Received Frame: " with the stamp inside it, while a three-character
// frame prints nothing at all.
INSTANTIATE_TEST_SUITE_P(
    HumidityAndTemperature, SensorFrames,
    testing::Values(
        Case{"Humidity", DecodeHumidityFrame, "[0A1236A41F]", false,
             "[0A1236A41F] -> Lev/Rec=10/1F  ID=123h    Humid Rel=55.7322%\n"},
        Case{"HumidityHighest", DecodeHumidityFrame, "[0A123FFF1F]", false,
             "[0A123FFF1F] -> Lev/Rec=10/1F  ID=123h    Humid Rel=121.4847%\n"},
        Case{"HumidityLowest", DecodeHumidityFrame, "[FFabc0001f]", false,
             "[FFabc0001f] -> Lev/Rec=255/1f  ID=abch    Humid Rel=-2.0468%\n"},
        Case{"HumidityStamped", DecodeHumidityFrame, "[0A1236A41F]", true,
             "12:34:56;[0A1236A41F] -> Lev/Rec=10/1F  ID=123h    Humid Rel=55.7322%\n"},
        Case{"Temperature", DecodeTemperatureFrame, "[0A12319101]", false,
             "[0A12319101] -> Lev/Reader=10/01  ID=123h    Temperature= 25.06\xB0" "C\n"},
        Case{"TemperatureOutOfRange", DecodeTemperatureFrame, "[0A1237D101]", false,
             "[0A1237D101] -> Lev/Reader=10/01  ID=123h    Temperature=\xB0" "C\n"},
        Case{"NineDigits", DecodeHumidityFrame, "[0A1236A41]", false, "Received Frame: [0A1236A41]\n"},
        Case{"ElevenDigits", DecodeTemperatureFrame, "[0A12319101F]", false, "Received Frame: [0A12319101F]\n"},
        Case{"NonHex", DecodeTemperatureFrame, "[0A1231910X]", true, "Received Frame: 12:34:56;[0A1231910X]\n"},
        Case{"ThreeCharactersVanish", DecodeHumidityFrame, "[0A1]", false, ""}),
    PrintCaseName);

// This is the Temperature case's line split into pieces. Only the closing label piece carries the
// line feed, and the ID value piece runs from its leading blanks up to the digits, which leaves
// the trailing "h" to the label.
TEST(SensorDecoder, PiecesAndColours) {
  PieceRecorder out;
  DecodeTemperatureFrame("[0A12319101]", Context(), out);
  const std::vector<Piece> expected = {
      {"[0A12319101]", kFrame, false},
      {" -> Lev/Reader=", kLabel, false},
      {"10/01", kValue, false},
      {"  ID=123", kValue, false},
      {"h    Temperature= 25.06\xB0" "C", kLabel, true},
  };
  EXPECT_EQ(out.pieces, expected);
}

}  // namespace
}  // namespace koru::test
