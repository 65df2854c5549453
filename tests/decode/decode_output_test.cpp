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


// A line built piece by piece comes out as the same pieces composed with strings and printf,
// however long it grows past the builder's own buffer, with number writers that store scratch
// bytes right at the buffer's end.
TEST(DecodeOutput, LineBuilderPutsThePiecesAsWritten) {
  uint32_t x = 11;
  auto next = [&x] { return x = x * 1103515245u + 12345u; };
  for (int round = 0; round < 400; ++round) {
    LineBuilder line;
    std::vector<test::Piece> expected;
    std::string piece;
    const int ops = 1 + int(next() >> 16) % 40;
    for (int op = 0; op < ops; ++op) {
      const uint32_t r = next();
      switch ((r >> 8) % 4) {
        case 0: {
          const std::string text(size_t(r >> 16) % (round % 2 ? 300 : 20), char('a' + op % 26));
          line.Text(text);
          piece += text;
          break;
        }
        case 1:
          line.Char(char('A' + op % 26));
          piece += char('A' + op % 26);
          break;
        case 2: {
          const int widths[] = {0, 0, 1, 3, 8, 8, 10, 12};
          const uint32_t values[] = {0, 9, 10, 999, 1000, 99'999'999, 100'000'000, 4294967295u, next() % 1000, next()};
          const int width = widths[(r >> 12) % 8];
          const uint32_t value = values[(r >> 16) % 10];
          line.Decimal(value, width);
          char text[32];
          std::snprintf(text, sizeof text, "%0*u", width, value);
          piece += text;
          break;
        }
        default:
          if (expected.size() + 1 < LineBuilder::kMaxPieces) {
            const Colour colour = Rgb(op, round % 256, 7);
            line.EndPiece(colour);
            expected.push_back({piece, colour, false});
            piece.clear();
          }
      }
    }
    line.EndPiece(colours::kLabel);
    expected.push_back({piece, colours::kLabel, true});
    test::PieceRecorder out;
    line.PutTo(out, true);
    ASSERT_EQ(out.pieces, expected) << "round " << round;
  }

  // Short numbers written where the buffer ends: the scratch bytes past their digits too.
  for (size_t fill = LineBuilder::kInline - 10; fill <= LineBuilder::kInline; ++fill) {
    LineBuilder line;
    line.Text(std::string(fill, 'x'));
    line.Decimal(7);
    line.Decimal(42);
    line.Decimal(12345678, 8);
    line.EndPiece(colours::kValue);
    test::PieceRecorder out;
    line.PutTo(out, false);
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0].text, std::string(fill, 'x') + "74212345678") << fill;
    EXPECT_FALSE(out.pieces[0].lineFeed);
  }
}

TEST(DecodeOutputDeathTest, LineBuilderRefusesMorePiecesThanItHolds) {
  EXPECT_DEATH(
      {
        LineBuilder line;
        for (size_t i = 0; i <= LineBuilder::kMaxPieces; ++i) {
          line.Char('x');
          line.EndPiece(colours::kValue);
        }
      },
      "kMaxPieces");
}

}  // namespace
}  // namespace koru::decode_detail
