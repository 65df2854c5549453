/*
 * Tests the VEXA decoder on bracketed frames of thirty characters, with three marker characters at
 * each end around twenty-four hex digits. A decoded frame is the frame line, seven field lines,
 * Param VEXA, a blank line, Param QOV and another blank line. The tests compare those lines, the
 * pieces and colours, the edge values of each field, and that any other shape is reported as an
 * unknown frame.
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

// Splits at each line feed and drops it. Text after the last line feed becomes a final line, but a
// trailing line feed adds no empty one, so "a\n\n" gives {"a", ""}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A frame with three characters of markers at each end around the payload.
std::string Frame(const std::string& payload) { return "[00" + payload + "00]"; }

// Here the first payload byte 0x45 has bit 6 set (Lavage=1) and its low six bits are 5 (Type de
// Lavage). The last two bytes, 0x0A and 0x14, are the parameters 10 and 20.
TEST(VexaDecoder, ExampleLineByLine) {
  PieceRecorder out;
  DecodeVexaFrame("[0045D324114935158621870A1400]", Context(), out);
  const std::vector<std::string> expected = {
      "[0045D324114935158621870A1400]",
      " -> Lavage=1 (Lavage)",
      " -> Type de Lavage=05 (5h)",
      " -> ID Train=TR012345 (34 32 10 11 12 13 14 15h)",
      " -> Type de Train=AB (21 22h)",
      " -> ID BF=012 (Ch)",
      " -> RSSI BF=07 (07h)",
      " -> Param VEXA=10 (0Ah)",
      "",
      " -> Param QOV=20 (14h)",
      "",
  };
  EXPECT_EQ(Lines(out.Text()), expected);
}

TEST(VexaDecoder, PiecesAndColours) {
  PieceRecorder out;
  DecodeVexaFrame("[0045D324114935158621870A1400]", Context(true), out);
  // That makes 27 pieces: the stamped frame line, three pieces for each of the seven fields, the
  // blank after Param VEXA (index 1 + 21 = 22), three for Param QOV, and the final blank.
  ASSERT_EQ(out.pieces.size(), 1u + 7 * 3 + 1 + 3 + 1);
  EXPECT_EQ(out.pieces[0], (Piece{"12:34:56;[0045D324114935158621870A1400]", kFrame, true}));
  EXPECT_EQ(out.pieces[1], (Piece{" -> Lavage=1 (", kLabel, false}));
  EXPECT_EQ(out.pieces[2], (Piece{"Lavage", kValue, false}));
  EXPECT_EQ(out.pieces[3], (Piece{")", kLabel, true}));
  EXPECT_EQ(out.pieces[22], (Piece{"", kLabel, true}));
  EXPECT_EQ(out.pieces.back(), (Piece{"", kLabel, true}));
}

// The two payloads set opposite bits. 0x40 sets only the wash bit; 0xBF sets every bit but that
// one, so the wash type is 0x3F = 63. A train character with code 0x3F prints as "_", and code 0
// prints as a blank. ID BF and RSSI BF reach 127 and 31 when all their bits are ones.
TEST(VexaDecoder, FieldEdges) {
  struct {
    const char* name;
    std::string payload;
    std::vector<std::string> lines;  // expected lines 1..6 of the frame
  } cases[] = {
      {"WashNoProgramme", "40000000000000000000FF01",
       {" -> Lavage=1 (Lavage)", " -> Type de Lavage=00 (0h)", " -> ID Train=         (00 00 00 00 00 00 00 00h)",
        " -> Type de Train=   (00 00h)", " -> ID BF=000 (0h)", " -> RSSI BF=00 (00h)"}},
      {"NoWashAllBits", "BFFFFFFFFFFFFFFFFFFFFFFF",
       {" -> Lavage=0 (Pas de Lavage)", " -> Type de Lavage=63 (3Fh)",
        " -> ID Train=________ (3F 3F 3F 3F 3F 3F 3F 3Fh)", " -> Type de Train=__ (3F 3Fh)",
        " -> ID BF=127 (7Fh)", " -> RSSI BF=31 (1Fh)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PieceRecorder out;
    DecodeVexaFrame(Frame(c.payload), Context(), out);
    std::vector<std::string> lines = Lines(out.Text());
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 7), c.lines);
  }
}

// Parameter bytes are shown in decimal, followed by the hex digits as received with lower case
// kept: "ff" gives 255 (ffh), and 01 gives 1 (01h) with no padding on the decimal.
TEST(VexaDecoder, ParametersInDecimalAndAsReceived) {
  PieceRecorder out;
  DecodeVexaFrame(Frame("40000000000000000000ff01"), Context(), out);
  std::vector<std::string> lines = Lines(out.Text());
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[7], " -> Param VEXA=255 (ffh)");
  EXPECT_EQ(lines[9], " -> Param QOV=1 (01h)");
}

// Any shape other than thirty characters of markers and hex digits gives only the unknown-frame
// piece and no field lines, including frames that are all hex but one digit short or long.
TEST(VexaDecoder, AnythingButTwentyFourHexDigitsIsUnknown) {
  const std::string payload = "45D324114935158621870A14";
  const std::string cases[] = {
      "[0000]]",                        // six characters
      "[00]",                           // fewer
      Frame(payload.substr(1)),         // 29 characters
      Frame(payload + "0"),             // 31 characters
      Frame("45D324114935158621870A1G"),  // not hexadecimal
  };
  for (const std::string& frame : cases) {
    SCOPED_TRACE(frame);
    PieceRecorder out;
    DecodeVexaFrame(frame, Context(), out);
    const std::vector<Piece> expected = {{"Received Frame: " + frame, kUnknownFrame, true}};
    EXPECT_EQ(out.pieces, expected);
  }
}

}  // namespace
}  // namespace koru::test
