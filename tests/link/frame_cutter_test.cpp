/*
 * Checks FrameCutter, which takes bytes through Feed and EndOfRead and hands each piece it cuts to
 * a callback, against a table of settings and reads plus a few scenarios. The table expects two
 * behaviours. With frameMode 1, bracketed frames are kept whole and bytes outside them are
 * dropped; parenthesis frames count only when parenthesisFrames is set. With frameMode 0, pieces
 * of readChunkLength bytes come out, and the rest is handed over at the end of each read. The
 * scenarios also change the same settings object between Feed calls and expect the cutter to
 * follow at the next byte.
 */
#include "frame_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koru {
namespace {

// The callbacks fill both fields from the same string, and the defaulted == compares both, so a
// failure shows as a different piece.
struct Record {
  std::string text, bytes;
  bool operator==(const Record&) const = default;
};

// Lets gtest print a failing Record as {text | bytes} instead of its raw bytes.
void PrintTo(const Record& r, std::ostream* os) { *os << "{" << r.text << " | " << r.bytes << "}"; }

struct CutCase {
  const char* name;
  // 1 cuts bracketed frames, 0 cuts fixed-length chunks, as the cases below use them.
  int frameMode;
  int parenthesis;
  // Narrowed to uint8_t at the call site, so table values stay within 0..255; the largest used is
  // 255.
  int length;
  std::vector<std::string> reads;  // each read is followed by "nothing more"
  std::vector<Record> expected;
};

class FrameCutterTest : public ::testing::TestWithParam<CutCase> {};

// Every read is followed by EndOfRead, so chunk mode flushes its partial chunk after each read, as
// ChunkRestWhenReadFindsNothing expects.
TEST_P(FrameCutterTest, CutsAsTheTableSays) {
  const CutCase& c = GetParam();
  ListenerSettings settings;
  settings.frameMode = c.frameMode;
  settings.parenthesisFrames = c.parenthesis;
  settings.readChunkLength = uint8_t(c.length);
  std::vector<Record> got;
  FrameCutter cutter(settings, [&](std::string bytes) {
    got.push_back({bytes, bytes});
  });
  for (const std::string& read : c.reads) {
    cutter.Feed(read);
    cutter.EndOfRead();
  }
  EXPECT_EQ(got, c.expected);
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }
// Digits(30) is "0123456789" three times; with length 12 the ChunkThirtyBytes case expects 12 + 12
// + 6 bytes: "012345678901", "234567890123", "456789".
std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('0' + i % 10);
  return s;
}

// A "[" inside an open frame restarts it, so "[A[BC]" yields "[BC]". A stray "]" is dropped.
// Length 0 still keeps whole frames in frame mode, but delivers nothing in chunk mode.
const CutCase kCases[] = {
    {"FrameDropsBytesAround", 1, 0, 12, {"xx[AB]yy"}, {{"[AB]", "[AB]"}}},
    {"StartInsideFrameRestarts", 1, 0, 12, {"[A[BC]"}, {{"[BC]", "[BC]"}}},
    {"EndOutsideFrameDropped", 1, 0, 12, {"[AB]]"}, {{"[AB]", "[AB]"}}},
    {"ParenthesesDroppedWhenOff", 1, 0, 12, {"[A(B)C]"}, {{"[ABC]", "[ABC]"}}},
    {"ParenthesisFrameWhenOn", 1, 1, 12, {"(12)"}, {{"(12)", "(12)"}}},
    {"ParenthesisFrameIgnoredWhenOff", 1, 0, 12, {"(12)"}, {}},
    {"ParenthesisRestartsBracketFrameWhenOn", 1, 1, 12, {"[A(B)C]"}, {{"(B)", "(B)"}}},
    {"LongFrameCopyWhole", 1, 0, 12, {"[0123456789ABCDEF]"},
     {{"[0123456789ABCDEF]", "[0123456789ABCDEF]"}}},
    {"FrameLongerThan256BytesWhole", 1, 0, 12, {"[" + Repeat('y', 300) + "]"},
     {{"[" + Repeat('y', 300) + "]", "[" + Repeat('y', 300) + "]"}}},
    {"FrameSpansReads", 1, 0, 12, {"[AB", "C]"}, {{"[ABC]", "[ABC]"}}},
    {"FrameLengthZeroKeepsWholeFrame", 1, 0, 0, {"[ABC]"}, {{"[ABC]", "[ABC]"}}},
    {"FrameCopyAtMostFullPlusEnd", 1, 0, 255, {"[" + Repeat('x', 254) + "]"},
     {{"[" + Repeat('x', 254) + "]", "[" + Repeat('x', 254) + "]"}}},
    {"ChunkThirtyBytes", 0, 0, 12, {Digits(30)},
     {{"012345678901", "012345678901"}, {"234567890123", "234567890123"}, {"456789", "456789"}}},
    {"ChunkRestWhenReadFindsNothing", 0, 0, 12, {"abcde", "fg"},
     {{"abcde", "abcde"}, {"fg", "fg"}}},
    {"ChunkIgnoresBrackets", 0, 0, 2, {"[AB]"}, {{"[A", "[A"}, {"B]", "B]"}}},
    {"ChunkLengthZeroDeliversNothing", 0, 0, 0, {"abc"}, {}},
};

// Each case's name becomes its test name, so the names in kCases must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(LinkFrameCutter, FrameCutterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "x" is dropped and "[AB" is held. After the switch to chunk mode, feeding "C" brings out the
// held bytes as "[ABC". Back in frame mode with parentheses on, "z" is dropped and "(1)" is
// delivered.
TEST(LinkFrameCutter, SettingsTakeEffectAtTheNextByte) {
  ListenerSettings settings;
  settings.frameMode = 1;
  settings.readChunkLength = 3;
  std::vector<Record> got;
  FrameCutter cutter(settings, [&](std::string bytes) {
    got.push_back({bytes, bytes});
  });
  cutter.Feed("x[AB");
  EXPECT_TRUE(got.empty());
  settings.frameMode = 0;  // the partial frame continues as a chunk
  cutter.Feed("C");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Record{"[ABC", "[ABC"}));
  settings.frameMode = 1;
  settings.parenthesisFrames = 1;
  cutter.Feed("z(1)");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (Record{"(1)", "(1)"}));
}

// With default settings an unclosed "[0102" is not flushed by EndOfRead, unlike a partial chunk.
TEST(LinkFrameCutter, FramePartNotHandedOverAtEndOfRead) {
  ListenerSettings settings;
  int records = 0;
  FrameCutter cutter(settings, [&](std::string) { ++records; });
  cutter.Feed("[0102");
  cutter.EndOfRead();
  EXPECT_EQ(records, 0);
}

}  // namespace
}  // namespace koru

namespace koru {
namespace {

// After "[" the cutter sees 2 MiB with no closing bracket. The "]" that finally comes must not
// deliver that frame; only the next complete frame "[02]" comes through.
TEST(LinkFrameCutter, AnOpenFrameNeverOutgrowsTheReceiveCap) {
  ListenerSettings settings;
  settings.frameMode = 1;
  settings.readChunkLength = 12;
  std::vector<std::string> texts;
  FrameCutter cutter(settings, [&](std::string bytes) { texts.push_back(std::move(bytes)); });
  cutter.Feed("[");
  const std::string noise(64 * 1024, 'x');
  for (int i = 0; i < 32; ++i) cutter.Feed(noise);  // 2 MiB without "]"
  cutter.Feed("01][02]");
  EXPECT_EQ(texts, std::vector<std::string>{"[02]"});  // the overlong frame is dropped whole
}

}  // namespace
}  // namespace koru
