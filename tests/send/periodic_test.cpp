/*
 * Tests the periodic sending slots: each has data, a period, an initial delay and a binary flag,
 * is switched through Command on its switch id, and fires from fake timers moved on with
 * fs.Advance. The timing cases check the start rule. With no delay the slot sends at once,
 * otherwise after the delay, then every period, and a timer never runs faster than every 10 ms. A
 * slot starts only while connected, and the connection layer calls startPeriodicSlot for each
 * enabled slot. StopAllSending switches every slot off. Bad hex raises one box at a time, and the
 * Config dialog writes back only on OK.
 */
#include <string>
#include <vector>

#include "ids.h"
#include "send_fixture.h"

namespace koru::test {
namespace {

class PeriodicTest : public SendTest {
 protected:
  // Writes the slot's fields directly, without a command; they take effect at the next switch-on
  // or expiry.
  void Configure(int slot, std::string data, int periodMs, int delayMs, int binary = 0) {
    PeriodicSlot& p = s.periodic[slot];
    p.data = std::move(data);
    p.periodMs = periodMs;
    p.initialDelayMs = delayMs;
    p.binary = binary;
  }
  // Sets enabled first, as ticking the box would, because the switch handler reads the flag to
  // decide between starting and stopping.
  void SwitchOn(int slot) {
    s.periodic[slot].enabled = 1;
    ASSERT_TRUE(s.Command(ids::kPeriodicSwitch[slot]));
  }
  void SwitchOff(int slot) {
    s.periodic[slot].enabled = 0;
    ASSERT_TRUE(s.Command(ids::kPeriodicSwitch[slot]));
  }
  // Number of orders the recording transport received so far.
  size_t Sent() const { return rec.sent.size(); }
};

struct TimingCase {
  const char* name;
  int periodMs, delayMs;
  // Sendings counted after switching on, then after each advance.
  int atOnce;
  // Each pair is milliseconds to advance and the cumulative count expected afterwards.
  std::vector<std::pair<long long, int>> advances;  // ms advanced, total sent afterwards
  // Timer period expected once the slot is running steadily, after any initial delay.
  int timerPeriod;  // the running period at the end
  friend void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }
};

class PeriodicTimingTest : public PeriodicTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(PeriodicTimingTest, FollowsTheStartRule) {
  const TimingCase& c = GetParam();
  Configure(1, "PING", c.periodMs, c.delayMs);
  SwitchOn(1);
  // Counted right after the switch, before any time passes.
  EXPECT_EQ(int(Sent()), c.atOnce);
  for (auto [ms, total] : c.advances) {
    fs.Advance(ms);
    EXPECT_EQ(int(Sent()), total) << "at " << fs.timers.NowMs() << " ms";
  }
  // A delayed slot's timer ends at the slot period, not at the delay.
  EXPECT_EQ(fs.timers.Period(ids::kTimerPeriodic[1]), c.timerPeriod);
  EXPECT_EQ(rec.sent.back(), "PING");
}

// NoDelay: one at 0 ms, still one at 999, two at 1000, four at 3000. Delay 5000: none until 4999,
// one at 5000, two at 6000, three at 7000. A negative delay behaves as none. A zero period runs
// the timer every 10 ms, so 2 at 10 ms and 12 at 110 ms. A 3 ms delay is raised to 10 ms, so the
// first send is at 10 ms, then every 500 ms.
INSTANTIATE_TEST_SUITE_P(
    Slots, PeriodicTimingTest,
    ::testing::Values(
        TimingCase{"NoDelaySendsAtOnceThenEveryPeriod", 1000, 0, 1, {{999, 1}, {1, 2}, {2000, 4}}, 1000},
        TimingCase{"DelayThenEveryPeriod", 1000, 5000, 0, {{4999, 0}, {1, 1}, {999, 1}, {1, 2}, {1000, 3}}, 1000},
        TimingCase{"NegativeDelayMeansNone", 1000, -5, 1, {{1000, 2}}, 1000},
        TimingCase{"ZeroPeriodRunsAtTenMs", 0, 0, 1, {{9, 1}, {1, 2}, {100, 12}}, 10},
        TimingCase{"ShortDelayRunsAtTenMs", 500, 3, 0, {{9, 0}, {1, 1}, {500, 2}}, 500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeriodicTest, SwitchedOnWhileDisconnectedStartsOnConnection) {
  s.connected = 0;
  Configure(0, "HELLO", 1000, 0);
  SwitchOn(0);
  fs.Advance(5000);
  EXPECT_TRUE(rec.sent.empty());
  // While disconnected no timer is armed, yet the Config button is still greyed as for any slot
  // switched on.
  EXPECT_FALSE(fs.timers.Running(ids::kTimerPeriodic[0]));
  EXPECT_FALSE(fs.controls.IsEnabled(ids::kPeriodicConfig[0]));

  s.connected = 1;  // as the connection layer does for each enabled slot
  // startPeriodicSlot is a callable member set by the dialog; the test fails rather than call an
  // empty one.
  ASSERT_TRUE(s.startPeriodicSlot);
  s.startPeriodicSlot(0);
  // With no delay, starting sends at once; the next send follows one period later.
  EXPECT_EQ(rec.sent, std::vector<std::string>{"HELLO"});
  fs.Advance(1000);
  EXPECT_EQ(Sent(), 2u);
}

TEST_F(PeriodicTest, SettingsLoadArmsTheSwitchedOnSlots) {
  s.connected = 0;
  // The file marks periodic slot 2 (index 1) and automatic response 4 (index 3) as ENABLED; slot 2
  // gets data HI and a 300 ms period.
  WriteFile(fs.folder + "/KORU.cfg",
            "[PERIODIC SENDING]\r\nPERIODIC SENDING 2=ENABLED\r\nPERIODIC SENDING DATA 2=HI\r\n"
            "PERIODIC SENDING PERIOD 2=300\r\n"
            "[AUTOMATIC RESPONSE]\r\nAUTOMATIC RESPONSE 4=ENABLED\r\n");
  s.OnInitDialog();
  EXPECT_FALSE(fs.controls.IsEnabled(ids::kPeriodicConfig[1]));
  EXPECT_TRUE(fs.controls.IsEnabled(ids::kPeriodicConfig[0]));
  // The response slot marked ENABLED keeps its Config button usable after the load.
  EXPECT_FALSE(fs.controls.IsEnabled(ids::kResponseConfig[3]));
  EXPECT_FALSE(fs.timers.Running(ids::kTimerPeriodic[1]));  // not connected yet

  s.connected = 1;
  for (int n = 0; n < 4; ++n)
    if (s.periodic[n].enabled) s.startPeriodicSlot(n);
  fs.Advance(300);
  // HI leaves once when the slot starts and again after its 300 ms period.
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"HI", "HI"}));
}

TEST_F(PeriodicTest, BinaryDataSentAsBytesEchoedAsConfigured) {
  Configure(2, "0200FF03", 1000, 0, 1);
  Configure(3, "ab", 1000, 0, 0);
  SwitchOn(2);
  SwitchOn(3);
  // The binary data "0200FF03" leaves as four bytes, zero byte included; the expected string is
  // built with an explicit length so the \x00 does not end it.
  EXPECT_EQ(rec.sent, (std::vector<std::string>{std::string("\x02\x00\xFF\x03", 4), "ab"}));
  EXPECT_EQ(Lines(), (std::vector<EchoLine>{{"0200FF03", colours::kPeriodicBinary},
                                            {"ab", colours::kPeriodicAscii}}));
}

// Even with binary set, empty data is not treated as an error: the timer keeps running but nothing
// is sent, echoed or boxed.
TEST_F(PeriodicTest, EmptyDataRunsTheTimerAndSendsNothing) {
  Configure(0, "", 100, 0, 1);
  SwitchOn(0);
  fs.Advance(1000);
  EXPECT_TRUE(fs.timers.Running(ids::kTimerPeriodic[0]));
  EXPECT_TRUE(rec.sent.empty());
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(fs.dialogs.boxes.empty());
}

TEST_F(PeriodicTest, SwitchOffStopsTheSlotAndFreesItsConfigButton) {
  Configure(0, "A", 100, 0);
  SwitchOn(0);
  fs.Advance(250);
  SwitchOff(0);
  fs.Advance(1000);
  // With a 100 ms period and no delay the slot sends at 0, 100 and 200 ms, then stops at 250 ms:
  // three in all.
  EXPECT_EQ(Sent(), 3u);
  EXPECT_TRUE(fs.controls.IsEnabled(ids::kPeriodicConfig[0]));
}

// The link is found dead by the first sending of a slot switched on: the disconnect steps
// switch every slot off, and the slot's Config button must be usable again with it.
class DeadLink : public Transport {
 public:
  explicit DeadLink(CKORUDlg& s) : s_(s) {}
  // Simulates the connection layer finding the link dead from inside the send: it clears connected
  // and stops all sending before SendBytes returns.
  void SendBytes(std::string_view) override {
    s_.connected = 0;
    s_.StopAllSending();
  }

 private:
  CKORUDlg& s_;
};

TEST_F(PeriodicTest, FirstSendingOnADeadLinkLeavesTheSlotOffAndConfigurable) {
  DeadLink dead(s);
  s.transport = &dead;
  Configure(2, "PING", 100, 0);
  SwitchOn(2);
  // StopAllSending, run from inside the first send, overrides the switch-on: the flag ends at 0
  // and no timer is left armed.
  EXPECT_EQ(s.periodic[2].enabled, 0);
  EXPECT_TRUE(fs.controls.IsEnabled(ids::kPeriodicConfig[2]));
  EXPECT_FALSE(fs.timers.Running(ids::kTimerPeriodic[2]));
  // While the link lives, a slot switched on keeps its button greyed.
  s.transport = &rec;
  s.connected = 1;
  SwitchOn(1);
  EXPECT_FALSE(fs.controls.IsEnabled(ids::kPeriodicConfig[1]));
}

TEST_F(PeriodicTest, StopAllSendingUnticksAllAndNothingResumesOnReconnect) {
  for (int n = 0; n < 4; ++n) {
    // Delays of 0, 50, 100 and 150 ms, so every slot has sent by 200 ms.
    Configure(n, "S" + std::to_string(n), 100, 50 * n);
    SwitchOn(n);
  }
  fs.Advance(200);
  s.StopAllSending();  // disconnect
  s.connected = 0;
  const size_t before = Sent();
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(s.periodic[n].enabled, 0);
    EXPECT_TRUE(fs.controls.IsEnabled(ids::kPeriodicConfig[n]));
  }
  s.connected = 1;
  for (int n = 0; n < 4; ++n)
    if (s.periodic[n].enabled) s.startPeriodicSlot(n);
  fs.Advance(2000);
  EXPECT_EQ(Sent(), before);
}

TEST_F(PeriodicTest, InvalidBinaryDataBoxIsNotPiledUp) {
  // Three hex digits are an odd length, so the first expiry at 100 ms raises a box.
  Configure(0, "ABC", 100, 100, 1);
  SwitchOn(0);
  int nested = 0;
  fs.dialogs.onMessageBox = [&](const std::string&) {
    // The box is modal; the slot's timer keeps firing inside it.
    if (nested++ == 0) fs.Advance(1000);
  };
  fs.Advance(100);
  EXPECT_EQ(fs.dialogs.Texts(), std::vector<std::string>{"Error: The Character Length Must Be Even!\n3 hexadecimal digits, an odd number"});
  // The flag is cleared once the box closes.
  EXPECT_EQ(s.periodic[0].boxOpen, 0);

  // Once closed, the box comes back at the next expiry.
  s.OnTimer(ids::kTimerPeriodic[0]);
  EXPECT_EQ(fs.dialogs.boxes.size(), 2u);
  s.periodic[0].data = "0G";
  s.OnTimer(ids::kTimerPeriodic[0]);
  // In "0G" the G is at position 2, counted from 1.
  EXPECT_EQ(fs.dialogs.Texts().back(), "Error: Invalid Character (Must Be Hex)!\n\"G\" at position 2 is not a hexadecimal digit");
  EXPECT_TRUE(rec.sent.empty());
}

TEST_F(PeriodicTest, ConfigCopiesTheFormBackOnlyOnOk) {
  Configure(1, "OLD", 1000, 0);
  // Answers are consumed in order, one per modal dialog. This one checks the form was filled from
  // slot index 1 (titled with the 1-based number 2), edits it, and returns what OnOk returns.
  fs.dialogs.modalAnswers.push_back([](FormModel& f) {
    auto& form = dynamic_cast<CConfigEnvPer&>(f);
    EXPECT_EQ(form.title, "Periodic Sending 2 Configuration");
    EXPECT_EQ(form.data, "OLD");
    EXPECT_EQ(form.periodText, "1000");
    EXPECT_EQ(form.delayText, "0");
    EXPECT_EQ(form.binary, 0);
    form.data = "0102";
    form.periodText = "250";
    form.delayText = "40";
    form.binary = 1;
    return form.OnOk();
  });
  // The cancelled dialog's edit must not reach the slot.
  fs.dialogs.modalAnswers.push_back([](FormModel& f) {
    dynamic_cast<CConfigEnvPer&>(f).data = "CANCELLED";
    return false;
  });
  s.enterTargetButton = ids::kBinarySend[0];
  ASSERT_TRUE(s.Command(ids::kPeriodicConfig[1]));
  // Opening a Config dialog clears the Enter target to -1.
  EXPECT_EQ(s.enterTargetButton, -1);
  ASSERT_TRUE(s.Command(ids::kPeriodicConfig[1]));

  const PeriodicSlot& p = s.periodic[1];
  EXPECT_EQ(p.data, "0102");
  EXPECT_EQ(p.periodMs, 250);
  EXPECT_EQ(p.initialDelayMs, 40);
  EXPECT_EQ(p.binary, 1);
  EXPECT_EQ(fs.dialogs.modalKinds, (std::vector<std::string>{"CConfigEnvPer", "CConfigEnvPer"}));
}

}  // namespace
}  // namespace koru::test
