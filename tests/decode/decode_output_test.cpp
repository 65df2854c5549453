#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode_output.h"
#include "piece_recorder.h"

namespace koru::decode_detail {
namespace {

// The number texts of the hot paths against printf: digit-count boundaries, the widest value,
// and widths below, at and above the digits.
TEST(DecodeOutput, NumberTextsMatchPrintf) {
  const uint32_t values[] = {0,       7,        9,        10,        99,        100,       101,
                             999,     1000,     9999,     10000,     65535,     99999,     100000,
                             999999,  1000000,  9999999,  10000000,  12345678,  99999999,  100000000,
                             999999999, 1000000000, 2147483648u, 4294967295u};
  for (uint32_t value : values) {
    for (int width : {0, 1, 2, 3, 8, 10, 12}) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "%0*u", width, value);
      std::string appended = "pre";
      AppendDecimal(appended, value, width);
      EXPECT_EQ(appended, std::string("pre") + expected) << value << " width " << width;
      char written[16];
      std::memset(written, '#', sizeof written);
      char* end = WriteDecimal(written + 1, value, width);
      EXPECT_EQ(std::string(written + 1, end), expected) << value << " width " << width;
      EXPECT_EQ(written[0], '#') << "wrote before its place";
      if (end < written + sizeof written) {
        EXPECT_EQ(*end, '#') << "wrote past its end";
      }
    }
  }
  // The fixed-shape writers, over their whole ranges' digit-count boundaries.
  for (uint32_t value : {0u, 5u, 9u, 10u, 42u, 99u, 100u, 101u, 255u, 999u}) {
    char written[8];
    EXPECT_EQ(std::string(written, WriteDecimalBelow1000(written, value)), std::to_string(value));
  }
  for (uint32_t value : {0u, 7u, 65535u, 1234567u, 9999999u, 10000000u, 16777215u, 99999999u}) {
    char expected[16], written[8];
    std::snprintf(expected, sizeof expected, "%08u", value);
    EXPECT_EQ(std::string(written, WriteEightDigits(written, value)), expected);
  }
  std::string wide;
  AppendDecimal(wide, 42, 20);
  EXPECT_EQ(wide, std::string(18, '0') + "42");
}


// A line put with PutLine comes out as the same pieces composed with strings and printf: with
// and without time stamps, texts of every length around the line's own buffer, numbers at
// their digit-count boundaries with the widths the decoders use and wider ones.
TEST(DecodeOutput, PutLinePutsThePiecesAsComposedWithPrintf) {
  const size_t sizes[] = {0, 1, 7, 8, 16, 17, 200, 240, 255, 256, 300, 700};
  const uint32_t values[] = {0, 9, 10, 999, 1000, 99'999'999, 100'000'000, 4294967295u};
  const int widths[] = {0, 2, 8, 10, 12};
  int lines = 0;
  for (const bool timeStamp : {false, true}) {
    const DecodeContext ctx = test::Context(timeStamp);
    const std::string stamp = timeStamp ? std::string(test::kTestTime) + ";" : "";
    for (const size_t size : sizes) {
      const std::string text(size, 't');
      for (const uint32_t value : values) {
        for (const int width : widths) {
          char number[32], level[32];
          std::snprintf(number, sizeof number, "%0*u", width, value);
          std::snprintf(level, sizeof level, "%u", value % 1000);
          const bool lineFeed = (size + value) % 2 == 0;
          test::PieceRecorder out;
          PutLine(out, lineFeed, Stamp{ctx}, text, colours::kFrame, Decimal{value, width}, " (",
                  colours::kLabel, Decimal{value % 1000}, text, colours::kValue);
          const std::vector<test::Piece> expected = {
              {stamp + text, colours::kFrame, false},
              {std::string(number) + " (", colours::kLabel, false},
              {std::string(level) + text, colours::kValue, lineFeed},
          };
          ASSERT_EQ(out.pieces, expected) << "size " << size << " value " << value << " width " << width;
          ++lines;
        }
      }
    }
  }
  EXPECT_EQ(lines, 2 * 12 * 8 * 5);

  // Short numbers written where the line's room ends: the scratch bytes past their digits fit
  // too, on the stack and in an exactly sized heap buffer.
  for (size_t fill = 230; fill <= 270; ++fill) {
    test::PieceRecorder out;
    PutLine(out, false, std::string(fill, 'x'), Decimal{7}, Decimal{42}, Decimal{12345678, 8}, colours::kValue);
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0].text, std::string(fill, 'x') + "74212345678") << fill;
    EXPECT_FALSE(out.pieces[0].lineFeed);
  }
}

}  // namespace
}  // namespace koru::decode_detail
