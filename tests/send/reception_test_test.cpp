/*
 * Tests the reception-test command, which feeds operator-typed data into the receive path as if a
 * reader had sent it, with no reader connected. The fixture selects kOrbx with framing and
 * analysis on, and collects each cut frame through SetConsumer. The test data replaces the receive
 * buffer instead of adding to it. A half frame therefore waits for the next real reception, but
 * the next test drops it, and automatic responses see the test data. A parameterised suite checks
 * CTestReception's own OnOk validation. The last accepted data and Binary flag are offered again
 * at the next opening.
 */
#include <string>
#include <vector>

#include "ids.h"
#include "send_fixture.h"

namespace koru::test {
namespace {

class ReceptionTest : public SendTest {
 protected:
  ReceptionTest() {
    s.connected = 0;  // works without a reader
    s.readerModeFraming = 1;
    s.analyze = 1;
    s.readerMode = kOrbx;
    // Each frame the pipeline cuts out is recorded here for the expectations.
    s.SetConsumer(kOrbx, [this](const std::string& frame) { decoded.push_back(frame); });
  }
  // Answers the next dialog with data and Binary, pressing OK.
  void Answer(std::string data, int binary) {
    // Captured by value because the answer runs later, inside Open, after the arguments are gone.
    fs.dialogs.modalAnswers.push_back([data, binary](FormModel& f) {
      auto& form = dynamic_cast<CTestReception&>(f);
      form.data = data;
      form.binary = binary;
      return form.OnOk();
    });
  }
  void Open() { ASSERT_TRUE(s.Command(ids::kCmdReceptionTest)); }
  std::vector<std::string> decoded;
};

TEST_F(ReceptionTest, FrameFedThroughThePipeline) {
  // A half frame left from earlier; the test frame must not be joined to it.
  s.receivePath.Buffer().Replace("[99");  // whatever the buffer held is discarded
  Answer("[0102]", 0);
  Open();
  EXPECT_EQ(decoded, std::vector<std::string>{"[0102]"});
  // A whole frame is consumed and leaves nothing behind.
  EXPECT_EQ(s.receivePath.Buffer().Text(), "");
  EXPECT_EQ(fs.dialogs.modalKinds, std::vector<std::string>{"CTestReception"});
}

TEST_F(ReceptionTest, HalfFrameWaitsButTheNextTestReplacesIt) {
  Answer("[01", 0);
  Open();
  EXPECT_EQ(s.receivePath.Buffer().Text(), "[01");
  // A real reception completes the half frame left by the test.
  s.Receive("]");
  EXPECT_EQ(decoded, std::vector<std::string>{"[01]"});
  Answer("[02", 0);
  Open();
  // "03]" replaces the waiting "[02" rather than completing it, so no second frame is decoded and
  // the lone closing part stays in the buffer.
  Answer("03]", 0);
  Open();
  EXPECT_EQ(decoded, std::vector<std::string>{"[01]"});
  EXPECT_EQ(s.receivePath.Buffer().Text(), "03]");
}

TEST_F(ReceptionTest, AutomaticResponsesSeeTheTestData) {
  // Set here because this test needs the response to go out, unlike the fixture's reader-less
  // default.
  s.connected = 1;
  s.responses[0].pattern = "0102";
  s.responses[0].response = "ACK";
  s.responses[0].enabled = 1;
  Answer("[0102]", 0);
  Open();
  EXPECT_EQ(rec.sent, std::vector<std::string>{"ACK"});
}

struct CheckCase {
  std::string data;
  int binary;
  // An empty box means OnOk must accept the data and show nothing.
  std::string box;  // empty: accepted
  friend void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << "\"" << c.data << "\" binary " << c.binary;
  }
};

class ReceptionCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ReceptionCheckTest, ChecksInOrder) {
  FakeDialogs dialogs;
  CTestReception form(dialogs);
  form.data = GetParam().data;
  form.binary = GetParam().binary;
  // Clicking Binary leaves the flag as set, as the next line checks.
  form.OnBinaryClicked();
  EXPECT_EQ(form.binary, GetParam().binary);
  EXPECT_EQ(form.OnOk(), GetParam().box.empty());
  EXPECT_EQ(dialogs.Texts(), GetParam().box.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{GetParam().box});
}

// Blanks alone count as no data, in binary as in text. The character check comes before the length
// check: "5G0" reports the G, not the odd length. Positions count from 1, so in "5G" the G is 2nd.
// Text that is not binary is accepted as typed.
INSTANTIATE_TEST_SUITE_P(Data, ReceptionCheckTest,
                         ::testing::Values(CheckCase{"", 0, "No Data To Send!"},
                                           CheckCase{"", 1, "No Data To Send!"},
                                           CheckCase{"5B01", 1, ""},
                                           CheckCase{"5B 01", 1, ""},
                                           CheckCase{"  ", 1, "No Data To Send!"},
                                           CheckCase{"5B0", 1, "Invalid Data Lentgh!\n3 hexadecimal digits, an odd number"},
                                           CheckCase{"5G", 1, "Invalid Binary Data!\n\"G\" at position 2 is not a hexadecimal digit"},
                                           CheckCase{"5G0", 1, "Invalid Binary Data!\n\"G\" at position 2 is not a hexadecimal digit"},
                                           CheckCase{"5G0", 0, ""}));

// Hex typed with blanks goes in as its digits, the form received bytes take; the dialog keeps
// the text as typed.
TEST_F(ReceptionTest, BlanksOfBinaryDataAreNotReceived) {
  s.binaryMode = 1;
  // The blank and the tab are dropped before feeding, so the pipeline sees the hex digits alone,
  // matching the hex text that received bytes become with binaryMode on.
  Answer("5B 01\t5D", 1);
  Open();
  EXPECT_EQ(decoded, std::vector<std::string>{"5B015D"});
  // The kept data stays as typed, blanks included.
  EXPECT_EQ(send.LastReceptionTest().data, "5B 01\t5D");
  s.binaryMode = 0;
  Answer("[0 1]", 0);  // not binary: as typed
  Open();
  // Without Binary the text goes in unchanged, blanks and all.
  EXPECT_EQ(decoded, (std::vector<std::string>{"5B015D", "[0 1]"}));
}

TEST_F(ReceptionTest, DataKeptForTheNextOpening) {
  fs.dialogs.modalAnswers.push_back([](FormModel& f) {
    auto& form = dynamic_cast<CTestReception&>(f);
    EXPECT_EQ(form.data, "");
    EXPECT_EQ(form.binary, 0);
    form.data = "5B0";
    form.binary = 1;
    // A refused OnOk keeps the dialog open, so the same answer can correct the data and try again.
    EXPECT_FALSE(form.OnOk());  // the dialog stays open with its content
    form.data = "5B015D";
    return form.OnOk();
  });
  fs.dialogs.modalAnswers.push_back([](FormModel& f) {
    auto& form = dynamic_cast<CTestReception&>(f);
    EXPECT_EQ(form.data, "5B015D");
    EXPECT_EQ(form.binary, 1);
    form.data = "cancelled";
    form.binary = 0;
    return false;
  });
  fs.dialogs.modalAnswers.push_back([](FormModel& f) {
    auto& form = dynamic_cast<CTestReception&>(f);
    // The cancelled dialog's edits are discarded, so the third opening still shows the last
    // accepted data.
    EXPECT_EQ(form.data, "5B015D");  // a cancelled test keeps the last accepted one
    EXPECT_EQ(form.binary, 1);
    return false;
  });
  s.binaryMode = 1;  // the hex text is the form received bytes take
  Open();
  EXPECT_EQ(decoded, std::vector<std::string>{"5B015D"});
  Open();
  Open();
  EXPECT_EQ(send.LastReceptionTest().data, "5B015D");
  EXPECT_TRUE(send.LastReceptionTest().binary);
  // Only the accepted opening fed the pipeline; cancelled ones feed nothing.
  EXPECT_EQ(decoded.size(), 1u);
}

}  // namespace
}  // namespace koru::test
