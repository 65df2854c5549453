/*
 * Checks the shared text helpers: hex text tests and conversions, C-style number parsing,
 * seconds-of-day formatting, and Windows-1252 text to and from UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace koru {
namespace {

// IsHexText accepts empty text and rejects a "0x" prefix, a space and a non-ASCII byte; HexToBytes
// keeps zero bytes, and BytesToHex writes upper-case pairs.
TEST(Text, HexHelpers) {
  EXPECT_TRUE(IsHexText(""));
  EXPECT_TRUE(IsHexText("0a1B"));
  EXPECT_FALSE(IsHexText("0x12"));
  EXPECT_FALSE(IsHexText("0A 1B"));
  EXPECT_FALSE(IsHexText("\xB0"));
  EXPECT_EQ(HexToBytes("0a1B"), std::string("\x0A\x1B"));
  EXPECT_EQ(HexToBytes("00A100"), std::string("\x00\xA1\x00", 3));
  EXPECT_EQ(BytesToHex(std::string("\x5B\x00\xff", 3)), "5B00FF");
}

TEST(Text, NumberConversions) {
  // CAtoi skips leading spaces, stops at the first non-digit and gives 2147483647 for
  // "99999999999"; StrToULHex accepts "0x", wraps "-7" to 0xFFFFFFF9 and gives 0xFFFFFFFF past
  // eight digits, as "123456789" shows.
  struct Case { const char* text; int atoi; uint32_t hex; };
  const Case cases[] = {
      {"", 0, 0}, {"  42x", 42, 0x42}, {"-7", -7, 0xFFFFFFF9u}, {"word", 0, 0},
      {"0x1F", 0, 0x1F}, {"G1", 0, 0}, {"123456789", 123456789, 0xFFFFFFFFu},
      {"80000000", 80000000, 0x80000000u}, {"99999999999", 2147483647, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CAtoi(c.text), c.atoi) << c.text;
    EXPECT_EQ(StrToULHex(c.text), c.hex) << c.text;
  }
  EXPECT_DOUBLE_EQ(CAtof("0.53"), 0.53);
  // A comma ends the number rather than acting as a decimal point, so "1,5" reads as 1.0.
  EXPECT_DOUBLE_EQ(CAtof("1,5"), 1.0);
}

TEST(Text, SecondsOfDay) {
  EXPECT_EQ(FormatSecondsOfDay(3661), "01:01:01");
  // Seconds wrap at 86400, so 86400 + 3661 formats like 3661.
  EXPECT_EQ(FormatSecondsOfDay(86400), "00:00:00");
  EXPECT_EQ(FormatSecondsOfDay(86400 + 3661), "01:01:01");
}

TEST(Text, Cp1252) {
  EXPECT_EQ(Cp1252ToUtf8("n\xB0 d\xE9" "c \x80"), "n\u00B0 d\u00E9c \u20AC");
  EXPECT_EQ(Utf8ToCp1252("n\u00B0 d\u00E9c \u20AC"), "n\xB0 d\xE9" "c \x80");
  // The five bytes the page leaves undefined show as the control characters of their value
  // and come back from them; a character the page lacks becomes "?".
  EXPECT_EQ(Cp1252ToUtf8("A\x81" "B\x90" "C"), "A\u0081B\u0090C");
  EXPECT_EQ(Utf8ToCp1252("A\u0081B\u008D\u008F\u0090\u009DC\u0080\u4E2D"), "A\x81" "B\x8D\x8F\x90\x9D" "C??");
  std::string every;
  // All 256 byte values must survive the round trip, including the five undefined ones.
  for (int b = 0; b < 256; ++b) every.push_back(char(b));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(every)), every);
  EXPECT_TRUE(EqualsNoCase("Enabled", "ENABLED"));
  EXPECT_FALSE(EqualsNoCase("ENABLED", "ENABLE"));
}

}  // namespace
}  // namespace koru
