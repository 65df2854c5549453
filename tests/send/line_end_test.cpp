// The line end chosen for ASCII orders: every ASCII order the operator writes leaves with it,
// binary orders never, and the echo shows the order as typed.
#include <string>
#include <vector>

#include "ids.h"
#include "script.h"
#include "send_fixture.h"

namespace koru::test {
namespace {

struct EndCase {
  LineEnd end;
  std::string bytes;
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << LineEndName(c.end); }
};

class LineEndTest : public SendTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  LineEndTest() { s.lineEnd = GetParam().end; }
  std::string End() const { return GetParam().bytes; }
};

TEST_P(LineEndTest, AsciiOrdersOfEverySenderCarryItBinaryOrdersNever) {
  s.asciiSend[0] = "AT";
  s.binarySend[0] = "01 02";
  s.Command(ids::kAsciiSend[0]);
  s.Command(ids::kBinarySend[0]);

  s.periodic[1].data = "PING";
  SendPeriodicSlot(view, 1);
  s.periodic[2].data = "0A0B";
  s.periodic[2].binary = 1;
  SendPeriodicSlot(view, 2);

  s.responses[0].response = "ACK";
  SendResponseSlot(view, 0);
  s.responses[1].response = "FF";
  s.responses[1].binary = 1;
  SendResponseSlot(view, 1);

  send.Scripts().LoadScript("A=ID%x\nX=7\nB=41 42\nC=note\nA=\n");

  EXPECT_EQ(rec.sent, (std::vector<std::string>{"AT" + End(), "\x01\x02", "PING" + End(), "\x0A\x0B",
                                                "ACK" + End(), "\xFF", "ID" + End(), "AB"}));
  EXPECT_EQ(Lines(), (std::vector<EchoLine>{{"AT", colours::kManualAscii},
                                            {"01 02", colours::kManualBinary},
                                            {"PING", colours::kPeriodicAscii},
                                            {"0A0B", colours::kPeriodicBinary},
                                            {"ACK", colours::kResponseAscii},
                                            {"FF", colours::kResponseBinary},
                                            {"ID", colours::kScript},
                                            {"AB", colours::kScript},
                                            {"note", colours::kScript}}));
}

// The 4096-byte limit of manual and script orders holds for the order with its line end; the
// send queue is asked about the whole order too.
TEST_P(LineEndTest, LimitsCountTheLineEnd) {
  const size_t room = 4096 - End().size();
  s.asciiSend[0] = std::string(room, 'L');
  s.asciiSend[1] = std::string(room + 1, 'L');
  s.Command(ids::kAsciiSend[0]);
  s.Command(ids::kAsciiSend[1]);
  EXPECT_EQ(rec.sent, std::vector<std::string>{std::string(room, 'L') + End()});
  const std::string tooLong = End().empty() ? "Error: The order is too long (4096 bytes at most)!"
                                            : "Error: The order is too long (4096 bytes at most, line end included)!";
  EXPECT_EQ(fs.dialogs.Texts(), std::vector<std::string>{tooLong});

  EXPECT_FALSE(ParseScript("A=" + std::string(room, 'a') + "\n", End().size()).error);
  const std::string line2 = End().empty() ? "Error: Line 2: the order is too long (4096 bytes at most)!"
                                          : "Error: Line 2: the order is too long (4096 bytes at most, line end included)!";
  EXPECT_EQ(ParseScript("X=" + std::string(room, 'x') + "\nA=%x!\n", End().size()).error, line2);
}

class RefusingLink : public RecordingTransport {
 public:
  std::vector<size_t> asked;
  Status Refusal(size_t bytes) const override {
    const_cast<RefusingLink*>(this)->asked.push_back(bytes);
    return Status::Failure("the send queue is full");
  }
};

TEST_P(LineEndTest, TheSendQueueIsAskedAboutTheWholeOrder) {
  RefusingLink link;
  s.transport = &link;
  s.asciiSend[2] = "AT";
  s.Command(ids::kAsciiSend[2]);
  EXPECT_EQ(link.asked, std::vector<size_t>{2 + End().size()});
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(Lines(), (std::vector<EchoLine>{
                         {"Order not sent (" + std::to_string(2 + End().size()) + " bytes): the send queue is full",
                          colours::kHelpGrey}}));
}

INSTANTIATE_TEST_SUITE_P(Ends, LineEndTest,
                         ::testing::Values(EndCase{LineEnd::kNone, ""}, EndCase{LineEnd::kCr, "\r"},
                                           EndCase{LineEnd::kLf, "\n"}, EndCase{LineEnd::kCrLf, "\r\n"}),
                         [](const auto& info) {
                           return std::string(LineEndName(info.param.end));
                         });

}  // namespace
}  // namespace koru::test
