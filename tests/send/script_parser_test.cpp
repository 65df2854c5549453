/*
 * Tests ParseScript, which turns script text into steps of four kinds (ASCII order, binary bytes,
 * pause, comment). It also keeps variables X, Y and Z, appending each assignment, and substitutes
 * them at %x, %y and %z markers. Only lines ended by a line feed count. The first non-blank
 * character is the command letter, and the argument is the rest with its first '=' removed. Bad
 * hex or an order over 4096 bytes stops the load with an error naming the line. Steps beyond
 * kMaxScriptSteps are dropped, but parsing continues, so later variable assignments still apply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script.h"

namespace koru {

// Declared in namespace koru so gtest finds it by argument-dependent lookup and prints failing
// steps readably.
void PrintTo(const ScriptStep& s, std::ostream* os) {
  *os << "{kind " << int(s.kind) << ", \"" << s.text << "\", " << s.number << "}";
}

namespace {

// Builders for expected steps in the aggregate order {text, number, kind}; only a pause uses
// number.
ScriptStep Ascii(std::string t) { return {std::move(t), 0, ScriptStepKind::kAscii}; }
ScriptStep Binary(std::string bytes) { return {std::move(bytes), 0, ScriptStepKind::kBinary}; }
ScriptStep Pause(int ms) { return {{}, ms, ScriptStepKind::kPause}; }
ScriptStep Comment(std::string t) { return {std::move(t), 0, ScriptStepKind::kComment}; }

struct ParseCase {
  const char* name;
  std::string file;
  std::vector<ScriptStep> steps;
  // The value expected in variableX after the whole file; empty by default.
  std::string x = {};
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseScriptTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseScriptTest, StoresTheSteps) {
  const ParseCase& c = GetParam();
  ParsedScript parsed = ParseScript(c.file);
  // error is optional; its text is printed only when set.
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.steps, c.steps);
  EXPECT_EQ(parsed.variableX, c.x);
}

// "^" in a comment becomes a line feed, and '\r' is dropped anywhere. Assignments append ("12"
// then "34" gives "1234"), and only the first lowercase marker on a line is replaced. An uppercase
// marker is replaced only when the line has no lowercase one. A marker takes the value at its own
// line, so "A=%x" before "X=late" sends "". An empty A= stores a step, but an empty or blank B=
// stores none. A pause reads its leading number: "abc" gives 0, " 250ms" gives 250.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseScriptTest,
    ::testing::Values(
        ParseCase{"Example",
                  "X=0102\nC=Start^of test\nA=ID%x\nR=500\nB=020A03\n",
                  {Comment("Start\nof test"), Ascii("ID0102"), Pause(500),
                   Binary(std::string("\x02\x0A\x03", 3))},
                  "0102"},
        ParseCase{"LowerCaseLetter", "a=hello\n", {Ascii("hello")}},
        ParseCase{"LeadingSpaces", "   A=hi\n", {Ascii("hi")}},
        ParseCase{"FirstEqualsAnywhereInTheArgument", "AB=C\n", {Ascii("BC")}},
        ParseCase{"OnlyTheFirstEqualsIsDropped", "A=B=C\n", {Ascii("B=C")}},
        ParseCase{"VariablesConcatenateFirstMarkerOnly", "X=12\nX=34\nA=%x%x\n", {Ascii("1234%x")},
                  "1234"},
        ParseCase{"UpperMarkerOnlyWithoutLower", "X=1\nA=%X\nA=%x%X\n", {Ascii("1"), Ascii("1%X")}, "1"},
        ParseCase{"ThreeVariables", "x=a\ny=b\nz=c\nA=%Z%Y%X\n", {Ascii("cba")}, "a"},
        ParseCase{"SubstitutionUsesTheValueAtThatLine", "A=%x\nX=late\n", {Ascii("")}, "late"},
        ParseCase{"LastLineWithoutLineFeedIgnored", "A=one\nA=two", {Ascii("one")}},
        ParseCase{"CarriageReturnsIgnored", "A=o\rk\r\nC=a^b\r\n", {Ascii("ok"), Comment("a\nb")}},
        ParseCase{"SendResetIsAPause", "; send reset\n", {Pause(0)}},
        ParseCase{"LineWithoutCommandLetter", "; note\n\n", {}},
        ParseCase{"EmptyAsciiStoresAnEmptyStep", "A=\n", {Ascii("")}},
        ParseCase{"EmptyBinaryStoresNothing", "B=\n", {}},
        ParseCase{"PauseThatIsNoNumber", "R=abc\nR= 250ms\n", {Pause(0), Pause(250)}},
        ParseCase{"BinaryWithZeroByte", "b=00FFab\n", {Binary(std::string("\x00\xFF\xAB", 3))}},
        ParseCase{"BinaryWithBlanksBetweenPairs", "B= 5B 01\tFF 5D \nB=  \n", {Binary("\x5B\x01\xFF\x5D")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseScript, KeepsAtMostAThousandStepsButReadsOn) {
  std::string file;
  // 1001 orders, "0" to "1000", followed by an assignment.
  for (int i = 0; i < 1001; ++i) file += "A=" + std::to_string(i) + "\n";
  file += "X=after\n";
  ParsedScript parsed = ParseScript(file);
  ASSERT_EQ(parsed.steps.size(), kMaxScriptSteps);
  // The first thousand steps are kept, so the last is "999".
  EXPECT_EQ(parsed.steps.back(), Ascii("999"));
  // Parsing went on past the cap and still applied the assignment.
  EXPECT_EQ(parsed.variableX, "after");
}

struct ErrorCase {
  const char* name;
  std::string file;
  std::string error;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ParseScriptErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseScriptErrorTest, StopsTheLoad) {
  // Compares the optional error with the expected text; a load without error fails the comparison.
  EXPECT_EQ(ParseScript(GetParam().file).error, GetParam().error);
}

// Line numbers count from 1. A position counts from 1 at the first character after "=". In "B=0G1"
// the odd length is reported first, and named "characters" because the text is not all hex. In "01
// 2 3" the digits count is even, but the blank at position 5 falls between "2" and "3", inside a
// byte.
INSTANTIATE_TEST_SUITE_P(
    BadBinary, ParseScriptErrorTest,
    ::testing::Values(
        ErrorCase{"NonHexAfterValidLines", "A=first\nB=0102\nB=0G\nA=after\n",
                  "Error: Invalid Character (Must Be Hex)!\nLine 3: \"G\" at position 2 is not a hexadecimal digit"},
        ErrorCase{"OddLength", "B=012\n", "Error: The character length must be even!\nLine 1: 3 hexadecimal digits, an odd number"},
        ErrorCase{"OddLengthCheckedBeforeDigits", "B=0G1\n", "Error: The character length must be even!\nLine 1: 3 characters, an odd number"},
        ErrorCase{"SpacedOddHex", "B=01 2\n", "Error: The character length must be even!\nLine 1: 3 hexadecimal digits, an odd number"},
        ErrorCase{"BlankInsideAByte", "C=x\nB=01 2 3\n", "Error: Invalid Character (Must Be Hex)!\nLine 2: the blank at position 5 splits a byte"}),
    [](const auto& info) { return std::string(info.param.name); });

// Orders may be at most 4096 bytes (the manual sends' limit): longer ones stop the load with
// the line named, however they were built, before their copies pile up.
const std::string kMax(4096, 'a');

INSTANTIATE_TEST_SUITE_P(
    OrderLimit, ParseScriptErrorTest,
    ::testing::Values(
        ErrorCase{"LongAsciiLine", "C=fine\nA=" + kMax + "b\n",
                  "Error: Line 2: the order is too long (4096 bytes at most)!"},
        ErrorCase{"LongBinaryLine", "\n\nB=" + std::string(2 * 4097, 'F') + "\n",
                  "Error: Line 3: the order is too long (4096 bytes at most)!"},
        ErrorCase{"AmplifyingVariable", "X=" + std::string(3000, 'v') + "\nA=ok %x\nA=%x%y\nY=" +
                  std::string(1097, 'w') + "\nA=%x%y\n",
                  "Error: Line 5: the order is too long (4096 bytes at most)!"},
        ErrorCase{"ThreeVariablesEachSmall", "X=" + std::string(1500, 'x') + "\nY=" + std::string(1500, 'y') +
                  "\nZ=" + std::string(1500, 'z') + "\nA=%x%y%z\n",
                  "Error: Line 4: the order is too long (4096 bytes at most)!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseScript, OrdersUpToTheLimitAreKept) {
  // The line end size is left out here, so an order of exactly 4096 bytes is kept: the ASCII line,
  // 8192 zero digits as 4096 bytes, and X's 4090 characters plus "123456". The 10000-character
  // comment is also kept, and the X line makes no step.
  ParsedScript parsed = ParseScript("A=" + kMax + "\nB=" + std::string(2 * 4096, '0') + "\nX=" +
                                    std::string(4090, 'v') + "\nA=%x123456\nC=" + std::string(10000, 'c') + "\n");
  ASSERT_FALSE(parsed.error) << *parsed.error;
  ASSERT_EQ(parsed.steps.size(), 4u);
  EXPECT_EQ(parsed.steps[0], Ascii(kMax));
  EXPECT_EQ(parsed.steps[1], Binary(std::string(4096, '\0')));
  EXPECT_EQ(parsed.steps[2].text.size(), 4096u);
  EXPECT_EQ(parsed.steps[3], Comment(std::string(10000, 'c')));  // a comment is no order
}

TEST(ParseScript, UnfinishedBadBinaryLineIsNotChecked) {
  // The last line has no line feed, so it is ignored before its hex is ever checked.
  ParsedScript parsed = ParseScript("A=ok\nB=0G");
  EXPECT_FALSE(parsed.error);
  EXPECT_EQ(parsed.steps, std::vector<ScriptStep>{Ascii("ok")});
}

}  // namespace
}  // namespace koru
