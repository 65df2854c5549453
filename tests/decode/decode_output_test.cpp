#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "decode_output.h"

namespace koru::decode_detail {
namespace {

// The number texts of the hot paths against printf: digit-count boundaries, the widest value,
// and widths below, at and above the digits.
TEST(DecodeOutput, NumberTextsMatchPrintf) {
  const uint32_t values[] = {0, 7, 9, 10, 99, 100, 101, 999, 1000, 65535, 12345678, 99999999,
                             100000000, 4294967295u};
  for (uint32_t value : values) {
    for (int width : {0, 1, 2, 3, 8, 10, 12}) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "%0*u", width, value);
      std::string appended = "pre";
      AppendDecimal(appended, value, width);
      EXPECT_EQ(appended, std::string("pre") + expected) << value << " width " << width;
      EXPECT_EQ(PieceLine().Add("  ID=").AddDecimal(value, width).Add(" (").View(),
                std::string("  ID=") + expected + " (")
          << value << " width " << width;
    }
  }
  EXPECT_EQ(PieceLine().AddDecimal(42, 20).View(), std::string(18, '0') + "42");
}

// A line's pieces reach the sink as the same pieces, one Put each, whatever the line's length
// (past the stack buffer it moves to the heap whole).
TEST(DecodeOutput, PieceLinePutsItsPieces) {
  struct Recorder : PieceSink {
    std::vector<std::tuple<std::string, uint32_t, bool>> pieces;
    void Put(std::string_view text, Colour colour, bool lineFeed) override {
      pieces.emplace_back(std::string(text), colour.Word(), lineFeed);
    }
  };
  for (size_t length : {size_t(5), size_t(150), size_t(400)}) {
    const std::string long_(length, 'f');
    PieceLine line;
    line.Add("[").Add(long_).Add("]").End(Rgb(1, 0, 0)).End(Rgb(2, 0, 0));
    line.Add(" n=").AddDecimal(12345, 8).End(Rgb(3, 0, 0));
    line.Add(long_).End(Rgb(4, 0, 0));
    Recorder r;
    line.PutTo(r, true);
    const std::vector<std::tuple<std::string, uint32_t, bool>> expected = {
        {"[" + long_ + "]", Rgb(1, 0, 0).Word(), false},
        {"", Rgb(2, 0, 0).Word(), false},
        {" n=00012345", Rgb(3, 0, 0).Word(), false},
        {long_, Rgb(4, 0, 0).Word(), true}};
    EXPECT_EQ(r.pieces, expected) << length;
  }
}

}  // namespace
}  // namespace koru::decode_detail
