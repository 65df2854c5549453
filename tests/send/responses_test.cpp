/*
 * Tests the automatic response slots. Each has a pattern, a response, a delay and a binary flag,
 * is switched through Command, and fires when a received frame matches. The fixture turns framing
 * on and analysis off, so frames are cut out and printed undecoded. A delayed response is pending
 * once and is sent by a one-shot timer that runs at least every 10 ms. Slots answer in index
 * order. StopAllSending cancels pending responses and switches slots off. Bad binary responses
 * raise boxes that never nest. The Config dialog writes back only on OK.
 */
#include <string>
#include <vector>

#include "ids.h"
#include "send_fixture.h"

namespace koru::test {
namespace {

class ResponseTest : public SendTest {
 protected:
  ResponseTest() {
    s.readerModeFraming = 1;  // frames cut out, printed undecoded
    s.analyze = 0;
    s.addLineFeed = 1;
  }
  // Sets the slot's fields and then switches it on through Command, so the handler sees enabled
  // already set.
  void Arm(int slot, std::string pattern, std::string response, int delayMs = 0, int binary = 0) {
    ResponseSlot& r = s.responses[slot];
    r.pattern = std::move(pattern);
    r.response = std::move(response);
    r.delayMs = delayMs;
    r.binary = binary;
    r.enabled = 1;
    ASSERT_TRUE(s.Command(ids::kResponseSwitch[slot]));
  }
  void Receive(const std::string& text) { s.Receive(text); }
};

TEST_F(ResponseTest, ImmediateResponseEchoedBeforeTheFrame) {
  Arm(0, "ABC", "XYZ");
  Receive("[ABC]");
  EXPECT_EQ(rec.sent, std::vector<std::string>{"XYZ"});
  // The response is echoed before the received frame is printed.
  EXPECT_EQ(Lines(), (std::vector<EchoLine>{{"XYZ", colours::kResponseAscii},
                                            {"[ABC]", colours::kReceivedGrey}}));
}

TEST_F(ResponseTest, DelayedResponseOnceDuringItsDelay) {
  // With a 500 ms delay the first frame starts the wait, and a second frame at 300 ms is ignored
  // while pending is set. The response leaves at 500 ms and the one-shot timer does not fire
  // again; a later frame starts a new wait.
  Arm(1, "ABC", "XYZ", 500);
  Receive("[ABC]");
  fs.Advance(300);
  Receive("[ABC]");  // during the delay: no second response
  EXPECT_TRUE(rec.sent.empty());
  EXPECT_EQ(s.responses[1].pending, 1);
  fs.Advance(200);
  EXPECT_EQ(rec.sent, std::vector<std::string>{"XYZ"});
  EXPECT_EQ(s.responses[1].pending, 0);
  fs.Advance(5000);
  EXPECT_EQ(rec.sent.size(), 1u);  // its timer fires once
  Receive("[ABC]");
  fs.Advance(500);
  EXPECT_EQ(rec.sent.size(), 2u);
}

TEST_F(ResponseTest, ShortDelayRunsAtTenMs) {
  Arm(0, "", "R", 4);
  Receive("[x]");
  // A 4 ms delay is raised to a 10 ms timer period.
  EXPECT_EQ(fs.timers.Period(ids::kTimerResponse[0]), 10);
}

TEST_F(ResponseTest, EmptyPatternAnswersEveryFrame) {
  Arm(2, "", "ACK");
  Receive("[01][02]");
  Receive("[03]");
  // An empty pattern matches every frame: three frames, three ACKs.
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"ACK", "ACK", "ACK"}));
}

TEST_F(ResponseTest, PatternStillInTheBufferMatchesForEachFrame) {
  // The first run sees the whole buffer, second frame included.
  Arm(0, "02", "ACK");
  // "02" is still in the buffer when the first frame "[01]" is handled, so both frames answer.
  Receive("[01][02]");
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"ACK", "ACK"}));
}

TEST_F(ResponseTest, TwoSlotsAnswerSlotOneFirst) {
  Arm(3, "ABC", "FOUR");
  Arm(0, "ABC", "ONE");
  Receive("[ABC]");
  // Index 0 answers before index 3, whatever the order in which they were switched on.
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"ONE", "FOUR"}));
}

TEST_F(ResponseTest, DisabledSlotDoesNotAnswer) {
  Arm(0, "ABC", "XYZ");
  s.responses[0].enabled = 0;
  s.Command(ids::kResponseSwitch[0]);
  Receive("[ABC]");
  EXPECT_TRUE(rec.sent.empty());
}

struct HexPatternCase {
  const char* pattern;
  bool answers;
  friend void PrintTo(const HexPatternCase& c, std::ostream* os) { *os << c.pattern; }
};

class ResponseHexPatternTest : public ResponseTest,
                               public ::testing::WithParamInterface<HexPatternCase> {};

TEST_P(ResponseHexPatternTest, PatternMatchesTheHeldText) {
  // With framing off and binaryMode on, "[A" is held as the hex text "5B41". The pattern is
  // compared with that text, so the raw characters and lower-case hex do not match.
  s.readerModeFraming = 0;
  s.binaryMode = 1;  // received bytes are held as hex text
  Arm(0, GetParam().pattern, "OK");
  Receive("[A");
  EXPECT_EQ(rec.sent.size(), GetParam().answers ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(BinaryModeDisplay, ResponseHexPatternTest,
                         ::testing::Values(HexPatternCase{"5B41", true}, HexPatternCase{"[A", false},
                                           HexPatternCase{"5b41", false}));

TEST_F(ResponseTest, BinaryResponseSentAsBytes) {
  // The binary response "0200FF03" is four bytes, zero byte included; the echo shows the hex as
  // configured.
  Arm(0, "ABC", "0200FF03", 0, 1);
  Receive("[ABC]");
  EXPECT_EQ(rec.sent, std::vector<std::string>{std::string("\x02\x00\xFF\x03", 4)});
  EXPECT_EQ(Lines().front(), (EchoLine{"0200FF03", colours::kResponseBinary}));
}

TEST_F(ResponseTest, DisconnectCancelsThePendingResponse) {
  Arm(0, "ABC", "XYZ", 500);
  Receive("[ABC]");
  // StopAllSending clears both pending and enabled, so the armed timer never sends.
  s.StopAllSending();
  fs.Advance(1000);
  EXPECT_TRUE(rec.sent.empty());
  EXPECT_EQ(s.responses[0].pending, 0);
  EXPECT_EQ(s.responses[0].enabled, 0);

  // Switching the slot on again after reconnection restores normal delayed answering.
  Arm(0, "ABC", "XYZ", 500);  // switched on again after reconnecting
  Receive("[ABC]");
  fs.Advance(500);
  EXPECT_EQ(rec.sent, std::vector<std::string>{"XYZ"});
}

TEST_F(ResponseTest, DelayedResponseLeavesEvenIfSwitchedOffMeanwhile) {
  Arm(0, "ABC", "XYZ", 500);
  Receive("[ABC]");
  // Switching off does not cancel a response already pending; it still leaves at 500 ms.
  s.responses[0].enabled = 0;
  s.Command(ids::kResponseSwitch[0]);
  fs.Advance(500);
  EXPECT_EQ(rec.sent, std::vector<std::string>{"XYZ"});
}

TEST_F(ResponseTest, InvalidBinaryResponseBoxIsNotPiledUp) {
  Arm(0, "ABC", "0G", 0, 1);
  bool open = false;
  int shown = 0, nestedBoxes = 0;
  // open marks a box being shown; a box opened while it is set counts as nested.
  fs.dialogs.onMessageBox = [&](const std::string&) {
    if (open) ++nestedBoxes;
    open = true;
    // The first box delivers two more matching frames while it is open.
    if (shown++ == 0) Receive("[ABC][ABC]");  // more frames arrive while the box is open
    open = false;
  };
  Receive("[ABC]");
  // No box opens inside another; the frames that came meanwhile get theirs one after the other.
  EXPECT_EQ(nestedBoxes, 0);
  // The first frame and the two that came during its box each get a box, one after the other,
  // never nested.
  EXPECT_EQ(fs.dialogs.Texts(), std::vector<std::string>(3, "Error: Invalid Character (Must Be Hex)!\n\"G\" at position 2 is not a hexadecimal digit"));
  // With four characters but three hex digits, "01 2" fails the even-length check instead.
  s.responses[0].response = "01 2";
  Receive("[ABC]");
  EXPECT_EQ(fs.dialogs.Texts().back(), "Error: The Character Length Must Be Even!\n3 hexadecimal digits, an odd number");
  EXPECT_TRUE(rec.sent.empty());
}

TEST_F(ResponseTest, SwitchTogglesTheConfigButton) {
  Arm(1, "A", "B");
  EXPECT_FALSE(fs.controls.IsEnabled(ids::kResponseConfig[1]));
  // No frame has arrived, so no response timer is armed yet.
  EXPECT_FALSE(fs.timers.Running(ids::kTimerResponse[1]));
  s.responses[1].enabled = 0;
  s.Command(ids::kResponseSwitch[1]);
  EXPECT_TRUE(fs.controls.IsEnabled(ids::kResponseConfig[1]));
}

TEST_F(ResponseTest, ConfigCopiesTheFormBackOnlyOnOk) {
  // r refers into the dialog's slot array, so it shows what the Config dialog writes back.
  ResponseSlot& r = s.responses[2];
  r.pattern = "P";
  r.response = "R";
  r.delayMs = 7;
  fs.dialogs.modalAnswers.push_back([](FormModel& f) {
    auto& form = dynamic_cast<CConfigRepAuto&>(f);
    EXPECT_EQ(form.title, "Automatic Response 3 Configuration");
    EXPECT_EQ(form.pattern, "P");
    EXPECT_EQ(form.response, "R");
    EXPECT_EQ(form.delayText, "7");
    form.response = "";
    // An empty response is refused with "Error: Data Length Is Null!" and the dialog stays open;
    // an empty pattern is accepted.
    EXPECT_FALSE(form.OnOk());  // stays open
    form.pattern = "";
    form.response = "0D0A";
    form.delayText = "1500";
    form.binary = 1;
    return form.OnOk();
  });
  fs.dialogs.modalAnswers.push_back([](FormModel& f) {
    dynamic_cast<CConfigRepAuto&>(f).response = "CANCELLED";
    return false;
  });
  ASSERT_TRUE(s.Command(ids::kResponseConfig[2]));
  ASSERT_TRUE(s.Command(ids::kResponseConfig[2]));
  EXPECT_EQ(r.pattern, "");
  EXPECT_EQ(r.response, "0D0A");
  EXPECT_EQ(r.delayMs, 1500);
  EXPECT_EQ(r.binary, 1);
  EXPECT_EQ(s.enterTargetButton, -1);
  // The only box is the one from the first refused OnOk; the cancelled second opening shows none.
  EXPECT_EQ(fs.dialogs.Texts(), std::vector<std::string>{"Error: Data Length Is Null!"});
}

}  // namespace
}  // namespace koru::test
