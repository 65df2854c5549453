#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
      EXPECT_EQ(ShortText().Add("  ID=").AddDecimal(value, width).Add(" (").View(),
                std::string("  ID=") + expected + " (")
          << value << " width " << width;
    }
  }
  // A part that would pass the capacity is left out whole, never cut.
  EXPECT_EQ(ShortText().Add("ab").Add(std::string(60, 'x')).Add("cd").View(), "abcd");
  EXPECT_EQ(ShortText().Add(std::string(40, 'x')).AddDecimal(7, 10).Add("!").View(), std::string(40, 'x') + "!");
}

}  // namespace
}  // namespace koru::decode_detail
