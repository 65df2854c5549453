// The receive path on its own: a recording delivery, no session.
#include "receive_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koru {
namespace {

struct Recorder : ReceiveDelivery {
  std::vector<std::string> got;  // "D:frame" (decoder), "P:line|" (console, | for a line feed)
  int before = 0, passes = 0;
  std::function<void()> onBefore;
  std::function<void(const std::string&)> onDecode;
  void BeforeFrame() override {
    ++before;
    if (onBefore) onBefore();
  }
  void Decode(const std::string& frame) override {
    got.push_back("D:" + frame);
    if (onDecode) onDecode(frame);
  }
  void Print(std::string_view line, bool lineFeed) override {
    got.push_back("P:" + std::string(line) + (lineFeed ? "|" : ""));
  }
  void EndPass() override { ++passes; }
};

LocalDateTime At(int h, int m, int s) {
  LocalDateTime t;
  t.hour = h;
  t.minute = m;
  t.second = s;
  return t;
}

struct Case {
  const char* name;
  DisplayOptions options;
  ReceivePath::Source source;
  std::vector<std::string> reads;
  std::vector<std::string> expected;
  std::string left;  // in the buffer afterwards
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

DisplayOptions Opt(bool framing, bool binary, bool analyze, int mode = kOrbx, bool lineFeed = false) {
  DisplayOptions o;
  o.framing = framing;
  o.binary = binary;
  o.analyze = analyze;
  o.readerMode = mode;
  o.lineFeed = lineFeed;
  return o;
}

using S = ReceivePath::Source;
const Case kCases[] = {
    {"FramesCutAtBracketsRestWaits", Opt(true, false, true), S::kSocketReads, {"xx[A][B", "C]y"},
     {"D:[A]", "D:[BC]"}, "y"},
    {"BinaryFramesAreHexPairs", Opt(true, true, true), S::kSerialRecords, {std::string("\x5B\x00\x5D", 3)},
     {"D:5B005D"}, ""},
    {"KvrFirstFrameMayBeParenthesised", Opt(true, false, true, kKvr), S::kSocketReads, {"(01)(02)"},
     {"D:(01)"}, "(02)"},
    {"OtherModesIgnoreParentheses", Opt(true, false, true, kOrbx), S::kSocketReads, {"(01)"}, {}, "(01)"},
    {"UnframedIsPrintedWholeWithLineFeed", Opt(false, false, false, kOrbx, true), S::kSocketReads, {"ab", "c"},
     {"P:ab|", "P:c|"}, ""},
    {"SocketTextStopsAtZeroByte", Opt(false, false, false), S::kSocketReads, {std::string("ab\0cd", 5)},
     {"P:ab"}, ""},
    {"SerialTextKeepsZeroByte", Opt(false, false, false), S::kSerialRecords, {std::string("ab\0cd", 5)},
     {std::string("P:ab\0cd", 7)}, ""},
    {"EmptySocketReadDeliversNothing", Opt(false, false, false), S::kSocketReads, {""}, {}, ""},
    {"FramedTextOffAnalyzeGoesToConsole", Opt(true, false, false), S::kSocketReads, {"[A]"}, {"P:[A]"}, ""},
};

class ReceivePathCases : public testing::TestWithParam<Case> {};

TEST_P(ReceivePathCases, DeliversAsTheTableSays) {
  const Case& c = GetParam();
  Recorder r;
  ReceivePath path(r);
  path.SetOptions(c.options);
  for (const std::string& read : c.reads) path.Receive(read, At(1, 2, 3), c.source);
  EXPECT_EQ(r.got, c.expected);
  EXPECT_EQ(std::string(path.Buffer().View()), c.left);
}

INSTANTIATE_TEST_SUITE_P(ReceivePath, ReceivePathCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceivePath, TimeStampIsTheReadTimeOnceTheClockRuns) {
  Recorder r;
  ReceivePath path(r);
  DisplayOptions o = Opt(true, false, false);
  o.timeStamp = true;
  path.SetOptions(o);
  path.Receive("[before]", At(9, 0, 0));
  EXPECT_EQ(r.got.back(), "P:;[before]") << "no connection yet: the stamp is empty";
  path.timeOfDay = "08:59:59";
  path.Receive("[a]", At(9, 0, 1));
  path.Receive("[b]", At(23, 59, 59));
  EXPECT_EQ(r.got[1], "P:09:00:01;[a]");
  EXPECT_EQ(r.got[2], "P:23:59:59;[b]");
  EXPECT_EQ(path.timeOfDay, "23:59:59");
}

TEST(ReceivePath, OptionsChangedBeforeAFrameHoldFromThatFrameOn) {
  Recorder r;
  ReceivePath path(r);
  path.SetOptions(Opt(true, false, true));
  // An automatic response (or a decoder) switches Analyze off between two frames.
  r.onBefore = [&] {
    if (r.before == 2) path.SetOptions(Opt(true, false, false));
  };
  path.Receive("[1][2][3]", At(0, 0, 0));
  EXPECT_EQ(r.got, (std::vector<std::string>{"D:[1]", "P:[2]", "P:[3]"}));
  EXPECT_EQ(r.before, 3);
  EXPECT_EQ(r.passes, 1);
}

TEST(ReceivePath, DataArrivingDuringADeliveryIsTakenByTheRunningPassInOrder) {
  Recorder r;
  ReceivePath path(r);
  path.SetOptions(Opt(true, false, true));
  // A modal box opened by a decoder runs the event loop: more data comes in meanwhile.
  r.onDecode = [&](const std::string& frame) {
    if (frame == "[1]") path.Receive("[3]", At(0, 0, 0));
  };
  path.Receive("[1][2]", At(0, 0, 0));
  EXPECT_EQ(r.got, (std::vector<std::string>{"D:[1]", "D:[2]", "D:[3]"}));
  EXPECT_EQ(r.passes, 1) << "the nested call ends no pass of its own";
}

TEST(ReceivePath, ABatchOfRecordsEndsOnePass) {
  Recorder r;
  ReceivePath path(r);
  path.SetOptions(Opt(true, false, true));
  std::vector<SerialDataRecord> records = {{"[1]", At(0, 0, 1)}, {"[2", At(0, 0, 2)}, {"]", At(0, 0, 3)}};
  path.Receive(records);
  EXPECT_EQ(r.got, (std::vector<std::string>{"D:[1]", "D:[2]"}));
  EXPECT_EQ(r.passes, 1);
}

TEST(ReceivePath, AnUnframedFloodStaysUnderTheCap) {
  Recorder r;
  ReceivePath path(r);
  path.SetOptions(Opt(true, false, true));
  const std::string noise(64 * 1024, 'x');
  for (int i = 0; i < 40; ++i) path.Receive(noise, At(0, 0, 0));
  EXPECT_LE(path.Buffer().Size(), ReceiveBuffer::kCap);
  path.Receive("[end]", At(0, 0, 0));
  EXPECT_EQ(r.got, (std::vector<std::string>{"D:[end]"}));
}

}  // namespace
}  // namespace koru
