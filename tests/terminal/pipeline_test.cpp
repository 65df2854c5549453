#include <gtest/gtest.h>

#include "fakes.h"
#include "text.h"

namespace koru {
namespace {

// A session whose consumer of every reader mode records the text it is given.
struct PipelineFixture : ::testing::Test {
  test::FakeSession fs;
  CKORUDlg& s = fs.session;
  std::vector<std::string> delivered;
  std::vector<std::string> responseChecks;  // the buffer as the automatic responses saw it
  void SetUp() override {
    for (int m = 1; m <= 12; ++m) s.SetConsumer(m, [this](const std::string& f) { delivered.push_back(f); });
    s.checkAutomaticResponses = [this] { responseChecks.push_back(s.receivePath.Buffer().Text()); };
    s.connected = 1;
    s.analyze = 1;
    s.readerModeFraming = 1;
  }
  void Receive(std::string_view text) { s.ReceiveSocketRead(text); }
};

TEST_F(PipelineFixture, FramesAreCutOutAndTheRestWaits) {
  Receive("ab[01]cd[02");
  EXPECT_EQ(delivered, std::vector<std::string>{"[01]"});
  EXPECT_EQ(s.receivePath.Buffer().Text(), "cd[02");
  Receive("]");
  EXPECT_EQ(delivered, (std::vector<std::string>{"[01]", "[02]"}));
  EXPECT_TRUE(s.receivePath.Buffer().Empty());
}

TEST_F(PipelineFixture, KvrParenthesesOnlyInTheFirstSearchOfACall) {
  s.readerMode = kKvr;
  Receive("(0102)");
  EXPECT_EQ(delivered, std::vector<std::string>{"(0102)"});
  delivered.clear();
  Receive("[01](02)");
  EXPECT_EQ(delivered, std::vector<std::string>{"[01]"});
  EXPECT_EQ(s.receivePath.Buffer().Text(), "(02)");
  Receive("x");  // the next chunk's first search finds it
  EXPECT_EQ(delivered, (std::vector<std::string>{"[01]", "(02)"}));
  delivered.clear();
  Receive("[ab)");  // a first frame may mix the pairs
  EXPECT_EQ(delivered, std::vector<std::string>{"[ab)"});
}

TEST_F(PipelineFixture, ParenthesesMeanNothingOutsideKvr) {
  s.readerMode = kOrbx;
  Receive("(0102)");
  EXPECT_TRUE(delivered.empty());
}

TEST_F(PipelineFixture, BinaryFramesAreHexText) {
  s.binaryMode = 1;
  Receive(std::string("\x5B\x01\x5D", 3));
  EXPECT_EQ(delivered, std::vector<std::string>{"5B015D"});
  EXPECT_TRUE(s.receivePath.Buffer().Empty());
  delivered.clear();
  // Delimiters are found across the digits of two bytes: A5 B2 holds "5B".
  Receive(std::string("\xA5\xB2\x11\x5D", 4));
  EXPECT_EQ(delivered, std::vector<std::string>{"5B2115D"});
}

TEST_F(PipelineFixture, AutomaticResponsesSeeTheWholeBufferBeforeEachFrame) {
  Receive("[A][B]");
  EXPECT_EQ(responseChecks, (std::vector<std::string>{"[A][B]", "[B]"}));
  EXPECT_EQ(delivered, (std::vector<std::string>{"[A]", "[B]"}));
}

TEST_F(PipelineFixture, DataArrivingInsideAModalBoxIsHandledOnce) {
  bool boxShown = false;
  s.checkAutomaticResponses = [&] {
    if (boxShown) return;
    boxShown = true;  // the box's event loop delivers the next chunk
    Receive("[B][C");
  };
  Receive("[A]");
  EXPECT_EQ(delivered, (std::vector<std::string>{"[A]", "[B]"}));
  EXPECT_EQ(s.receivePath.Buffer().Text(), "[C");
}

TEST_F(PipelineFixture, WithoutFramingTheWholeBufferIsDeliveredEvenEmpty) {
  s.readerModeFraming = 0;
  Receive("no frame");
  s.receivePath.Process();
  EXPECT_EQ(delivered, (std::vector<std::string>{"no frame", ""}));
}

TEST_F(PipelineFixture, AnalyzeOffPrintsGreyWithTheTimeStamp) {
  s.analyze = 0;
  s.readerModeFraming = 0;
  s.timeStamp = 1;
  Receive("OK");  // before any connection the time text is empty
  EXPECT_EQ(fs.ConsoleText(), ";OK");
  EXPECT_EQ(s.console.Line(0).runs.front().colour, colours::kReceivedGrey);
  s.receivePath.timeOfDay = "09:05:07";
  s.addLineFeed = 1;
  Receive("X");
  EXPECT_EQ(fs.ConsoleText(), ";OK09:05:07;X\n");
}

TEST_F(PipelineFixture, SocketTextStopsAtAZeroByteAndNeedsAConnection) {
  s.readerModeFraming = 0;
  Receive(std::string("AB\0CD", 5));
  EXPECT_EQ(delivered, std::vector<std::string>{"AB"});
  s.connected = 0;
  Receive("ignored");
  EXPECT_EQ(delivered.size(), 1u);
  s.binaryMode = 1;
  s.Receive(std::string("\x5B\x00\x5D", 3));  // the serial path needs no connection
  EXPECT_EQ(delivered.back(), "5B005D");
}

TEST_F(PipelineFixture, BufferStaysBoundedWithoutStartDelimiter) {
  const std::string chunk(1024, 'z');
  for (int i = 0; i < 3000; ++i) Receive(chunk);  // 3 MB without "["
  EXPECT_LE(s.receivePath.Buffer().Size(), ReceiveBuffer::kCap);
  Receive("[ok]");
  EXPECT_EQ(delivered, std::vector<std::string>{"[ok]"});
}

TEST_F(PipelineFixture, AnOpenFrameLongerThanTheCapIsDropped) {
  Receive("[start");
  const std::string chunk(1024, 'z');
  for (int i = 0; i < 2000; ++i) Receive(chunk);
  EXPECT_LE(s.receivePath.Buffer().Size(), ReceiveBuffer::kCap);
  Receive("][next]");
  EXPECT_EQ(delivered, std::vector<std::string>{"[next]"});
}

// A start delimiter in every byte: every open frame is dropped once it passes the cap, those
// within the last cap bytes wait, and when an end comes the frame from the oldest of them to
// it is delivered (text before a frame's start is dropped, starts inside a frame are text).
TEST_F(PipelineFixture, AStartDelimiterInEveryByteStaysBounded) {
  struct Case {
    bool binary;
    std::string flood, frame, delivered;
  };
  const Case cases[] = {
      {false, std::string(1024, '['), "[ok]", "[ok]"},
      {true, std::string(1024, '\x5B'), "\x01\x5D", "5B015D"},
  };
  for (const Case& c : cases) {
    delivered.clear();
    s.receivePath.Buffer().Clear();
    s.binaryMode = c.binary;
    for (int i = 0; i < 3000; ++i) Receive(c.flood);
    EXPECT_LE(s.receivePath.Buffer().Size(), ReceiveBuffer::kCap);
    EXPECT_TRUE(delivered.empty());
    Receive(c.frame);
    ASSERT_EQ(delivered.size(), 1u);
    const std::string& f = delivered[0];
    EXPECT_TRUE(f.ends_with(c.delivered)) << f.substr(f.size() - std::min<size_t>(f.size(), 20));
    EXPECT_GT(f.size(), ReceiveBuffer::kCap / 2) << "the newest open frames were kept";
    EXPECT_LE(f.size(), (c.binary ? 2 : 1) * (ReceiveBuffer::kCap + c.frame.size()));
    EXPECT_TRUE(s.receivePath.Buffer().Empty());
  }
}

}  // namespace
}  // namespace koru
