/*
 * Tests KVR parameter duplication, which reads every copyable parameter from one reader and then
 * writes those values onto another reader and commits them. FakeKvr sits on the session's
 * transport, records each order and queues an answer. The fixture's Run feeds the queued answers
 * back through ReceiveSocketRead in 10 ms slices while it advances the fake clock. This drives the
 * duplication's step timer, retries and aborts in a fixed order. Frames the duplication consumes
 * never reach the decoder callback, so decoded shows whether normal decoding was active. The tests
 * cover pacing, retry counts, refused commands, disconnection and switching between read and
 * write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "fakes.h"
#include "ids.h"
#include "reader_subsystem.h"
#include "text.h"

namespace koru {
namespace {

using test::FakeSession;

// A KVR on the other end of the link: it keeps its parameters by read code and answers the
// duplication orders 10 ms after receiving them, through the session's receive path.
class FakeKvr : public Transport {
 public:
  // Values are keyed by read code. The three wide codes hold 24-bit values and all other codes
  // hold one byte.
  std::map<int, uint32_t> registers;  // by read code
  // Every order received, including orders that got no answer.
  std::vector<std::string> orders;
  // When set, orders are still recorded but never answered.
  bool silent = false;
  // The value of the last 0x9B order; it stays empty until such an order arrives.
  std::optional<uint8_t> committed;
  // Lets a test replace the answer to one order (return nullopt to keep the normal one).
  std::function<std::optional<std::string>(const std::string& order)> override;

  // These three read codes answer with six hex digits instead of two.
  static bool IsWide(int readCode) { return readCode == 0xF0 || readCode == 0xF2 || readCode == 0xF4; }

  // The override is tried first and its nullopt falls back to Answer. Answers go to pending rather
  // than straight to the session, so they arrive only during Run.
  void SendBytes(std::string_view bytes) override {
    std::string order(bytes);
    orders.push_back(order);
    if (silent) return;
    if (override) {
      if (auto a = override(order)) {
        pending.push_back(*a);
        return;
      }
    }
    if (auto a = Answer(order)) pending.push_back(*a);
  }

  // The KVR tells reading from writing by the code: no read code is also a write code.
  static bool IsReadCode(int code) {
    static const std::set<int> kRead = {0x01, 0x03, 0x05, 0x09, 0x0B, 0x10, 0x12, 0x14, 0x16, 0x1C,
                                        0x24, 0x26, 0x28, 0x2A, 0x2C, 0x2E, 0x82, 0x84, 0x86, 0x9E,
                                        0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xF0, 0xF2, 0xF4};
    return kRead.count(code) != 0;
  }

  // Orders look like "[CC...II]": two code digits after '[', then the value, then two identifier
  // digits before ']'. For "[F112345601]" (12 characters), substr(3, 6) gives the value "123456".
  // Anything shorter than 8 characters or not bracketed gets no answer.
  std::optional<std::string> Answer(const std::string& order) {
    if (order.size() < 8 || order.front() != '[' || order.back() != ']') return std::nullopt;
    const int code = int(StrToULHex(order.substr(1, 2)));
    const uint32_t value = StrToULHex(order.substr(3, order.size() - 6));  // before the identifier
    // A read is answered as "[code value]" with 6 digits for wide codes and 2 for the rest. A code
    // never written reads as 0.
    if (IsReadCode(code)) {
      uint32_t v = registers[code];
      return IsWide(code) ? Format("[%02X%06X]", code, unsigned(v)) : Format("[%02X%02X]", code, unsigned(v));
    }
    // 0x9B is the commit order. Its value is kept in committed and echoed behind the OK prefix.
    if (code == 0x9B) {
      committed = uint8_t(value);
      return Format("[OK9B%02X]", unsigned(value));
    }
    // The write code is mapped back to its read code: 0x19 stores into 0x09 and every other code
    // stores into code - 1, so 0x02 stores into 0x01. A wide write echoes like a read answer
    // without OK, and a narrow write echoes "[OKccvv]".
    const int readCode = code == 0x19 ? 0x09 : code - 1;
    registers[readCode] = value;
    if (IsWide(readCode)) return Format("[%02X%06X]", readCode, unsigned(value));
    return Format("[OK%02X%02X]", code, unsigned(value));
  }

  // Answers waiting for the next slice of Run.
  std::deque<std::string> pending;
};

class ReaderDuplication : public ::testing::Test {
 protected:
  // The session is set to KVR mode with framing and analysis on, ASCII data and a live connection.
  // The commit value "5A" becomes the last order of a write.
  void SetUp() override {
    s.readerMode = kKvr;
    s.readerModeFraming = 1;
    s.analyze = 1;
    s.binaryMode = 0;
    s.connected = 1;
    s.console.lineLimit = 1 << 20;  // keep each console line whole
    s.commitValue = "5A";
    Use(source);
    int v = 1;
    // Each register gets its position in kReadCodes plus one (0x01 gets 1, 0x03 gets 2), so every
    // stored value shows which code it came from. The wide registers get distinct 24-bit values.
    for (int code : kReadCodes) source.registers[code] = uint32_t(v++);
    source.registers[0xF0] = 0x123456;
    source.registers[0xF2] = 0xABCDEF;
    source.registers[0xF4] = 0x000102;
  }
  // Points both Run and the session's transport at one reader. It must be called before a command
  // so the orders reach the intended reader.
  void Use(FakeKvr& kvr) {
    link = &kvr;
    s.transport = &kvr;
  }
  // Runs the fake time in 10 ms slices, delivering the reader's answers as they come.
  void Run(int ms) {
    // Each slice first delivers every queued answer and then advances the clock by 10 ms. An
    // answer queued during a slice therefore arrives at the start of the next slice, 10 ms after
    // its order.
    for (int t = 0; t < ms; t += 10) {
      while (!link->pending.empty()) {
        std::string answer = link->pending.front();
        link->pending.pop_front();
        s.ReceiveSocketRead(answer);
      }
      fs.Advance(10);
    }
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    // Only the text of each line is collected; colours are read from s.console directly where
    // needed.
    for (size_t i = 0; i < s.console.LineCount(); ++i) lines.push_back(s.console.Line(i).text);
    return lines;
  }
  bool HasLine(const std::string& line) const {
    auto l = Lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // Finds a duplication table entry by name and records a test failure when the name is absent.
  const DuplicationEntry& Entry(const std::string& name) {
    const auto& t = reader.duplication().table();
    for (const auto& e : t.entries)
      if (e.name == name) return e;
    ADD_FAILURE() << name;
    return t.entries[99];
  }
  // Runs a complete read against whichever reader is linked and requires success. A failed ASSERT
  // returns only from this helper, so callers carry on.
  void ReadSource() {
    s.Command(ids::kCmdKvrRead);
    Run(5000);
    ASSERT_TRUE(reader.duplication().parametersRead());
  }

  // The 27 narrow read codes in the order they are assigned values; the wide codes 0xF0, 0xF2 and
  // 0xF4 are set apart.
  static constexpr int kReadCodes[] = {0x01, 0x03, 0x05, 0x09, 0x0B, 0x10, 0x12, 0x14, 0x16,
                                       0x1C, 0x24, 0x26, 0x28, 0x2A, 0x2C, 0x2E, 0x82, 0x84,
                                       0x86, 0x9E, 0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC};

  FakeSession fs;
  CKORUDlg& s = fs.session;
  FakeKvr source, target;
  FakeKvr* link = nullptr;
  // Frames passed to the decoder callback. It stays empty while the duplication consumes answers.
  std::vector<std::string> decoded;  // what reached the KVR decoder
  // Declared after the session so that the subsystem is built on an already constructed session.
  ReaderSubsystem reader{ReaderView::Of(s), [this](const std::string& f) { decoded.push_back(f); }};
};

// 0x09 and 0x12 are never read, and the other orders follow the table order. As a result 0x0B
// directly follows 0x05, and the first wide read sits at position 14.
TEST_F(ReaderDuplication, FullReadSkipsIdentifierAndSpeed) {
  s.Command(ids::kCmdKvrRead);
  EXPECT_TRUE(reader.duplication().Reading());
  Run(5000);

  EXPECT_FALSE(reader.duplication().Reading());
  EXPECT_TRUE(reader.duplication().parametersRead());
  const auto& orders = source.orders;
  ASSERT_EQ(orders.size(), 28u);  // 31 defined, 2 excluded, the commit is never read
  EXPECT_EQ(orders[0], "[010001]");
  EXPECT_EQ(orders[1], "[030001]");
  EXPECT_EQ(orders[2], "[050001]");
  EXPECT_EQ(orders[3], "[0B0001]");
  EXPECT_EQ(orders[14], "[F000000001]");
  EXPECT_EQ(orders.back(), "[CC0001]");
  for (const auto& o : orders) {
    EXPECT_NE(o.substr(0, 3), "[09") << o;
    EXPECT_NE(o.substr(0, 3), "[12") << o;
  }
  // Every answer during the read was consumed by the duplication and none was decoded.
  EXPECT_TRUE(decoded.empty());

  auto lines = Lines();
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "KVR Parameters Reading ...");
  // Each echo line shows the order, the parameter name and the received value in brackets.
  // Operating Mode got 1 and Output Type got 2 from SetUp.
  EXPECT_EQ(lines[2], "[010001] Operating Mode (01)");
  EXPECT_EQ(lines[3], "[030001] Output Type (02)");
  EXPECT_TRUE(HasLine("[F000000001] Test Tag ID (123456)"));
  EXPECT_TRUE(HasLine("[F400000001] ID Filtering Low (000102)"));
  EXPECT_TRUE(HasLine("KVR Parameters Read Successfully."));
  // Wide answers are stored in value3 and narrow answers in value1.
  EXPECT_EQ(Entry("ID Filtering High").value3, 0xABCDEFu);
  EXPECT_EQ(Entry("Parking Frames").value1, source.registers[0xCC]);
  // Echo lines are drawn in grey.
  EXPECT_EQ(s.console.Line(2).runs.front().colour, Rgb(128, 128, 128));

  // Back to normal decoding afterwards.
  s.ReceiveSocketRead("[01ABCDEF41]");
  EXPECT_EQ(decoded, (std::vector<std::string>{"[01ABCDEF41]"}));
}

// The first order goes out synchronously with the command. Its answer arrives at 10 ms, but the
// next order waits for the step interval, which ends between 90 and 110 ms here.
TEST_F(ReaderDuplication, OrdersGoOutOneStepApart) {
  s.Command(ids::kCmdKvrRead);
  ASSERT_EQ(source.orders.size(), 1u);
  Run(90);  // answered after 10 ms; the next order waits for the step
  EXPECT_EQ(source.orders.size(), 1u);
  Run(20);
  EXPECT_EQ(source.orders.size(), 2u);
}

// The write sends 28 parameter writes and the commit, with the commit last. The target's own
// identifier (0x09) and speed (0x12) are not written, so they keep 0x07 and 0x03.
TEST_F(ReaderDuplication, FullWriteCopiesOntoTargetAndCommitsLast) {
  ReadSource();
  for (int code : kReadCodes) target.registers[code] = 0xEE;
  target.registers[0x09] = 0x07;  // its own identifier and speed stay
  target.registers[0x12] = 0x03;
  Use(target);
  s.Command(ids::kCmdKvrWrite);
  Run(5000);

  EXPECT_FALSE(reader.duplication().Writing());
  ASSERT_EQ(target.orders.size(), 29u);
  // The first write uses write code 0x02 and carries the value read from the source's 0x01.
  EXPECT_EQ(target.orders[0], Format("[02%02X01]", unsigned(source.registers[0x01])));
  EXPECT_EQ(target.orders.back(), "[9B5A01]");
  // The wide value 0x123456 goes out as six digits under write code 0xF1.
  EXPECT_TRUE(std::count(target.orders.begin(), target.orders.end(), "[F112345601]"));
  EXPECT_EQ(target.committed, uint8_t(0x5A));
  for (int code : kReadCodes) {
    if (code == 0x09 || code == 0x12) continue;
    EXPECT_EQ(target.registers[code], source.registers[code]) << code;
  }
  EXPECT_EQ(target.registers[0x09], 0x07u);
  EXPECT_EQ(target.registers[0x12], 0x03u);
  EXPECT_EQ(target.registers[0xF0], 0x123456u);

  auto lines = Lines();
  auto it = std::find(lines.begin(), lines.end(), "KVR Parameters Writing ...");
  ASSERT_NE(it, lines.end());
  // The writing header is preceded by an empty line, like the reading header.
  EXPECT_EQ(*(it - 1), "");
  ASSERT_GE(lines.size(), 4u);  // the success text carries its own line break
  EXPECT_EQ(lines[lines.size() - 4], "[9B5A01] Register Changes (5A)");
  EXPECT_EQ(lines[lines.size() - 3], "KVR Parameters Write Successfully.");
  EXPECT_EQ(lines[lines.size() - 2], "");
}

// One override answer to the Test Tag ID read, with the stored values and the console line it
// should produce.
struct WideAnswer {
  const char* answer;
  uint32_t value3;
  uint8_t value1;
  const char* line;
};

void PrintTo(const WideAnswer& w, std::ostream* os) { *os << w.answer; }

class ReaderDuplicationWide : public ReaderDuplication,
                              public ::testing::WithParamInterface<WideAnswer> {};

// A six-digit answer fills value3 and leaves value1 at 0. A two-digit answer fills value1 and
// leaves value3 at 0.
TEST_P(ReaderDuplicationWide, TestTagIdAnswerOfThreeOrOneByte) {
  const WideAnswer& w = GetParam();
  source.override = [&](const std::string& order) -> std::optional<std::string> {
    if (order == "[F000000001]") return std::string(w.answer);
    return std::nullopt;
  };
  ReadSource();
  EXPECT_EQ(Entry("Test Tag ID").value3, w.value3);
  EXPECT_EQ(Entry("Test Tag ID").value1, w.value1);
  EXPECT_TRUE(HasLine(std::string("[F000000001] ") + w.line));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderDuplicationWide,
                         ::testing::Values(WideAnswer{"[F0123456]", 0x123456, 0, "Test Tag ID (123456)"},
                                           WideAnswer{"[F012]", 0, 0x12, "Test Tag ID (12)"}));

// With no answers, the first entry is sent four times and the read aborts in the slice after 390
// ms. The step timer stops and all the retries share one console line.
TEST_F(ReaderDuplication, SilentReaderAbortsAfterFourOrders) {
  source.silent = true;
  s.Command(ids::kCmdKvrRead);
  Run(390);
  EXPECT_TRUE(reader.duplication().Reading());
  EXPECT_EQ(source.orders, std::vector<std::string>(4, "[010001]"));
  Run(20);
  EXPECT_FALSE(reader.duplication().Reading());
  EXPECT_EQ(source.orders.size(), 4u);
  EXPECT_FALSE(fs.timers.Running(ids::kTimerDuplication));
  auto lines = Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "[010001] [010001] [010001] [010001] ");
  EXPECT_EQ(lines[3], "KVR Parameters Read Aborted (no more retries).");

  // An aborted read leaves nothing to write.
  s.Command(ids::kCmdKvrWrite);
  ASSERT_EQ(fs.dialogs.boxes.size(), 1u);
  // Only the first sentence of the dialog text is compared.
  EXPECT_EQ(fs.dialogs.boxes[0].text.substr(0, 53), "Error: the KVR parameters have not been initialized. ");
}

// An entry after the first gets five attempts, and a malformed "[NOTHING]" answer counts as a
// failed attempt. Operating Mode keeps the value it read successfully, yet parametersRead stays
// false.
TEST_F(ReaderDuplication, LaterEntriesGetFiveAttempts) {
  source.override = [&](const std::string& order) -> std::optional<std::string> {
    if (order == "[030001]") return std::string("[NOTHING]");
    return std::nullopt;
  };
  s.Command(ids::kCmdKvrRead);
  Run(1000);
  EXPECT_EQ(std::count(source.orders.begin(), source.orders.end(), "[030001]"), 5);
  EXPECT_TRUE(HasLine("KVR Parameters Read Aborted (no more retries)."));
  EXPECT_EQ(Entry("Operating Mode").value1, 1);  // kept
  EXPECT_FALSE(reader.duplication().parametersRead());
}

// Without a completed read, the write is refused with a dialog and sends nothing.
TEST_F(ReaderDuplication, WriteBeforeReadIsRefused) {
  s.Command(ids::kCmdKvrWrite);
  EXPECT_EQ(fs.dialogs.Texts(),
            (std::vector<std::string>{
                "Error: the KVR parameters have not been initialized. Please execute a reading of "
                "the parameters of the KVR to be copied before writing on the target device."}));
  EXPECT_TRUE(source.orders.empty());
  EXPECT_FALSE(reader.duplication().Writing());
}

// The target first echoes a value other than the one written. The duplication then sends the same
// order again, and both attempts share one console line.
TEST_F(ReaderDuplication, WrongWriteEchoIsRetried) {
  ReadSource();
  Use(target);
  int wrong = 1;
  target.override = [&](const std::string& order) -> std::optional<std::string> {
    // The post-decrement makes this true for the first matching order only.
    if (order == "[020101]" && wrong-- > 0) return std::string("[OK0203]");
    return std::nullopt;
  };
  s.Command(ids::kCmdKvrWrite);
  Run(5000);
  EXPECT_EQ(std::count(target.orders.begin(), target.orders.end(), "[020101]"), 2);
  EXPECT_TRUE(HasLine("[020101] [020101] Operating Mode (01)"));
  EXPECT_TRUE(HasLine("KVR Parameters Write Successfully."));
}

// An answer with a non-hex digit is neither accepted nor passed to the decoder, so the order is
// sent again after its step: twice within 150 ms.
TEST_F(ReaderDuplication, NonHexAnswerIsIgnored) {
  source.override = [&](const std::string& order) -> std::optional<std::string> {
    if (order == "[010001]") return std::string("[01G2]");
    return std::nullopt;
  };
  s.Command(ids::kCmdKvrRead);
  Run(150);
  EXPECT_EQ(std::count(source.orders.begin(), source.orders.end(), "[010001]"), 2);
  EXPECT_TRUE(decoded.empty());  // swallowed by the duplication, not decoded
}

// Outside KVR mode both commands do nothing at all, with no dialog, order or console text. In KVR
// mode without a connection each command shows its own error box.
TEST_F(ReaderDuplication, CommandsNeedKvrModeAndAConnection) {
  s.readerMode = kOrbx;
  s.Command(ids::kCmdKvrRead);
  s.Command(ids::kCmdKvrWrite);
  EXPECT_TRUE(fs.dialogs.boxes.empty());
  EXPECT_TRUE(source.orders.empty());
  EXPECT_EQ(fs.ConsoleText(), "");

  s.readerMode = kKvr;
  s.connected = 0;
  s.Command(ids::kCmdKvrRead);
  s.Command(ids::kCmdKvrWrite);
  EXPECT_EQ(fs.dialogs.Texts(),
            (std::vector<std::string>{"Error: Reader Disconnected!", "Error: Reader Disconnected!"}));
  EXPECT_FALSE(reader.duplication().Reading());
}

// The link drops after the first order. The next step reports that it cannot send instead of
// sending a second order.
TEST_F(ReaderDuplication, SendingWithoutConnectionIsReported) {
  source.silent = true;
  s.Command(ids::kCmdKvrRead);
  s.connected = 0;  // the link dropped, the step timer still running
  Run(100);
  EXPECT_EQ(fs.dialogs.Texts(), (std::vector<std::string>{"Unable To Send: Reader Disconnected!"}));
  EXPECT_EQ(source.orders.size(), 1u);
}

// StopAllSending alone leaves the read in progress. Only the connection-opened hooks end it, after
// which answers go to the decoder again.
TEST_F(ReaderDuplication, NewConnectionEndsAnOperationCutOffByDisconnection) {
  source.silent = true;
  s.Command(ids::kCmdKvrRead);
  s.StopAllSending(false);  // disconnection
  Run(1000);
  EXPECT_TRUE(reader.duplication().Reading());
  for (auto& hook : s.onConnectionOpened) hook();
  EXPECT_FALSE(reader.duplication().Reading());
  s.ReceiveSocketRead("[0102]");
  EXPECT_EQ(decoded, (std::vector<std::string>{"[0102]"}));
}

// A read command issued while a write is running ends the write at once. The new read then
// finishes, so neither operation remains active.
TEST_F(ReaderDuplication, ReadDuringWriteEndsTheWrite) {
  ReadSource();
  Use(target);
  target.silent = true;
  s.Command(ids::kCmdKvrWrite);
  EXPECT_TRUE(reader.duplication().Writing());
  Use(source);
  s.Command(ids::kCmdKvrRead);
  EXPECT_FALSE(reader.duplication().Writing());
  Run(5000);
  EXPECT_FALSE(reader.duplication().Reading() || reader.duplication().Writing());
}

}  // namespace
}  // namespace koru
