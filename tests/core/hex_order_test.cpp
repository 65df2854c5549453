/*
 * Tests ReadHexOrder, which turns text of hexadecimal digit pairs into bytes or into a refusal
 * made of a headline, a line feed and a detail that names the fault and its place. Each case in
 * the table runs under both HexOrderTexts settings, so one row states the expected refusal for
 * each check order. The two single tests cover the optional where prefix and all 256 byte values
 * in both letter cases.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hex_order.h"

namespace koru {
namespace {

// The two settings differ only in charactersFirst, which matters when a text has both faults:
// "0G1" is refused for its odd count here, but for the "G" at position 2 under kCharactersFirst.
constexpr HexOrderTexts kCountFirst{.oddCount = "ODD", .notHex = "NOT HEX"};
constexpr HexOrderTexts kCharactersFirst{.oddCount = "ODD", .notHex = "NOT HEX", .charactersFirst = true};

struct Case {
  const char* name;
  std::string text;
  // The expected bytes are compared only when the refusal is empty; a refused text must give no
  // bytes.
  std::string bytes;  // when it reads
  // The refusal with the count checked first, then with the characters checked first; empty
  // when the text reads.
  std::string countFirst, charactersFirst;
};

// Positions start at 1 and count blanks, so in "5B 0G" the "G" is at position 5. A control byte is
// named by its value, while a high byte is quoted as it is.
const Case kCases[] = {
    {"Packed", "5B01ff5D", "\x5B\x01\xFF\x5D", "", ""},
    {"BlanksBetweenPairs", "5B 01  FF\t5D", "\x5B\x01\xFF\x5D", "", ""},
    {"BlanksAround", "  0a1B ", "\x0A\x1B", "", ""},
    {"ZeroByteKept", "00 A1 00", std::string("\x00\xA1\x00", 3), "", ""},
    {"Empty", "", "", "", ""},
    {"BlanksOnly", " \t ", "", "", ""},
    {"OddDigits", "5B 01 F", "", "ODD\n5 hexadecimal digits, an odd number", "ODD\n5 hexadecimal digits, an odd number"},
    {"OddWithANonHexCharacter", "0G1", "", "ODD\n3 characters, an odd number",
     "NOT HEX\n\"G\" at position 2 is not a hexadecimal digit"},
    {"NonHexPositionCountsBlanks", "5B 0G", "", "NOT HEX\n\"G\" at position 5 is not a hexadecimal digit",
     "NOT HEX\n\"G\" at position 5 is not a hexadecimal digit"},
    {"Prefix", "0x12", "", "NOT HEX\n\"x\" at position 2 is not a hexadecimal digit",
     "NOT HEX\n\"x\" at position 2 is not a hexadecimal digit"},
    {"ControlByteByItsValue", "5B\x01" "0", "", "NOT HEX\nbyte 0x01 at position 3 is not a hexadecimal digit",
     "NOT HEX\nbyte 0x01 at position 3 is not a hexadecimal digit"},
    {"HighByteAsItself", "\xE9" "A", "", "NOT HEX\n\"\xE9\" at position 1 is not a hexadecimal digit",
     "NOT HEX\n\"\xE9\" at position 1 is not a hexadecimal digit"},
    {"BlankInsideAByte", "5 B01", "", "NOT HEX\nthe blank at position 2 splits a byte",
     "NOT HEX\nthe blank at position 2 splits a byte"},
    {"FirstFaultNamed", "5B G1 Z2", "", "NOT HEX\n\"G\" at position 4 is not a hexadecimal digit",
     "NOT HEX\n\"G\" at position 4 is not a hexadecimal digit"},
};

class ReadHexOrderTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReadHexOrderTest, BytesOrTheFaultAndWhere) {
  const Case& c = GetParam();
  for (const HexOrderTexts* texts : {&kCountFirst, &kCharactersFirst}) {
    SCOPED_TRACE(texts == &kCountFirst ? "count first" : "characters first");
    // The expected refusal is chosen by comparing the pointer with kCountFirst, not the contents,
    // because both settings share the same headline texts.
    const std::string& refusal = texts == &kCountFirst ? c.countFirst : c.charactersFirst;
    const HexOrder order = ReadHexOrder(c.text, *texts);
    EXPECT_EQ(order.refusal, refusal);
    EXPECT_EQ(order.Ok(), refusal.empty());
    EXPECT_EQ(order.bytes, refusal.empty() ? c.bytes : std::string());
  }
}

// The case name becomes the test name, so each name must be unique and made only of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Texts, ReadHexOrderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadHexOrder, WhereComesBeforeTheDetail) {
  HexOrderTexts texts = kCountFirst;
  // The where text goes after the headline's line feed and before the detail.
  texts.where = "Line 7: ";
  EXPECT_EQ(ReadHexOrder("0102 0", texts).refusal, "ODD\nLine 7: 5 hexadecimal digits, an odd number");
  EXPECT_EQ(ReadHexOrder("01 0Z", texts).refusal, "NOT HEX\nLine 7: \"Z\" at position 5 is not a hexadecimal digit");
}

// Every byte value comes back from its two digits, in either case.
TEST(ReadHexOrder, EveryByteValue) {
  std::string upper, lower, expected;
  // The upper-case text puts a blank after each pair and the lower-case text packs the pairs
  // together, so both spacings are checked. A buffer of 4 holds two digits and the terminator.
  for (int b = 0; b < 256; ++b) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", b);
    upper += digits;
    upper += ' ';
    std::snprintf(digits, sizeof digits, "%02x", b);
    lower += digits;
    expected.push_back(char(b));
  }
  EXPECT_EQ(ReadHexOrder(upper, kCountFirst).bytes, expected);
  EXPECT_EQ(ReadHexOrder(lower, kCountFirst).bytes, expected);
}

}  // namespace
}  // namespace koru
