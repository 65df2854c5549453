#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "decode_output.h"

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

}  // namespace
}  // namespace koru::decode_detail
