/*
 * Drives the manual send buttons through the dialog's Command handler. Each table case checks the
 * same steps: the text is read from the controls, then checked for the connection, emptiness, even
 * hex length, hex digits and the 4096-byte limit, then echoed as typed and sent as bytes. The
 * SendTest fixture supplies s (the dialog), rec (the recording transport whose sent list the cases
 * compare) and fs (fake dialogs, controls and timers). The fixture tests below cover three more
 * rules: an order the transport refuses is neither echoed nor sent, the echo is on the console
 * before the bytes leave, and the controls are read before the send.
 */
#include <string>
#include <vector>

#include "ids.h"
#include "send_fixture.h"

namespace koru::test {
namespace {

// An empty order while disconnected still gets this box, while an empty order while connected gets
// nothing, so the connection check comes before the emptiness check.
constexpr const char* kDisconnected = "Unable To Send: Reader Disconnected!";

// sent lists the exact byte strings expected at the transport, and boxes lists the message-box
// texts expected; both empty means a silent no-op.
struct ManualCase {
  const char* name;
  bool binary;
  int slot;  // 0..3
  int connected;
  std::string text;
  std::vector<std::string> sent;
  std::vector<std::string> boxes;
  friend void PrintTo(const ManualCase& c, std::ostream* os) { *os << c.name; }
};

// 8192 hex digits 'a' make 4096 bytes of 0xAA, the largest binary order accepted; two more digits
// make 4097 bytes and the too-long box.
const std::string kLongestHex(2 * 4096, 'a');

// The odd-length box names "hexadecimal digits" only when every character is hex ("ABC"), and
// "characters" otherwise ("0AG"). Positions count from 1 over the text as typed, blanks included:
// in "0A 1G" the G is 5th. A blank between pairs is allowed, a blank inside a pair is not, and
// blanks alone send nothing and show no box.
const ManualCase kManualCases[] = {
    {"HexSentAsBytes", true, 0, 1, "0a1B", {"\x0A\x1B"}, {}},
    {"ZeroByteKept", true, 3, 1, "0200FF03", {std::string("\x02\x00\xFF\x03", 4)}, {}},
    {"SpacedPairsSent", true, 1, 1, "0A 1B", {"\x0A\x1B"}, {}},
    {"SpacedOddRefused", true, 1, 1, "0A 1", {}, {"Error: The character length must be even!\n3 hexadecimal digits, an odd number"}},
    {"LengthCheckedBeforeDigits", true, 2, 1, "ABC", {}, {"Error: The character length must be even!\n3 hexadecimal digits, an odd number"}},
    {"LengthCheckedBeforeCharacters", true, 2, 1, "0AG", {}, {"Error: The character length must be even!\n3 characters, an odd number"}},
    {"NonHexNamedWithItsPosition", true, 2, 1, "0A 1G", {}, {"Error: Invalid character (must be hex)!\n\"G\" at position 5 is not a hexadecimal digit"}},
    {"BlankInsideAByteRefused", true, 3, 1, "0 A1B", {}, {"Error: Invalid character (must be hex)!\nthe blank at position 2 splits a byte"}},
    {"BlanksOnlySendNothing", true, 0, 1, "   ", {}, {}},
    {"EmptyWhileConnected", true, 0, 1, "", {}, {}},
    {"EmptyWhileDisconnected", true, 0, 0, "", {}, {kDisconnected}},
    {"HexWhileDisconnected", true, 1, 0, "0102", {}, {kDisconnected}},
    {"LongestOrder", true, 0, 1, kLongestHex, {std::string(4096, '\xAA')}, {}},
    {"TooLongOrder", true, 0, 1, kLongestHex + "00", {}, {"Error: The order is too long (4096 bytes at most)!"}},
    {"AsciiAsTyped", false, 0, 1, "AT", {"AT"}, {}},
    {"AsciiNotCheckedForHex", false, 2, 1, "0A 1B", {"0A 1B"}, {}},
    {"AsciiEmptyWhileConnected", false, 3, 1, "", {}, {}},
    {"AsciiEmptyWhileDisconnected", false, 1, 0, "", {}, {kDisconnected}},
    {"AsciiWhileDisconnected", false, 0, 0, "AT", {}, {kDisconnected}},
    {"AsciiLongestOrder", false, 1, 1, std::string(4096, 'L'), {std::string(4096, 'L')}, {}},
    {"AsciiTooLongOrder", false, 1, 1, std::string(4097, 'L'), {}, {"Error: The order is too long (4096 bytes at most)!"}},
};

class ManualSendTest : public SendTest, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(ManualSendTest, ChecksThenEchoesAndSends) {
  const ManualCase& c = GetParam();
  // Set before the press because the connection check runs first.
  s.connected = c.connected;
  (c.binary ? s.binarySend : s.asciiSend)[c.slot] = c.text;
  const int button = (c.binary ? ids::kBinarySend : ids::kAsciiSend)[c.slot];
  // Command reports the button as handled even when the order is refused.
  ASSERT_TRUE(s.Command(button));

  EXPECT_EQ(rec.sent, c.sent);
  EXPECT_EQ(fs.dialogs.Texts(), c.boxes);
  // The pressed button becomes the Enter target whether the order left or not.
  EXPECT_EQ(s.enterTargetButton, button);
  // The controls are read exactly once per press.
  EXPECT_EQ(fs.controls.reads, 1);
  std::vector<EchoLine> echo;
  // Only an order that left is echoed; refused and empty orders leave no echo line.
  if (!c.sent.empty())
    echo.push_back({c.text, c.binary ? colours::kManualBinary : colours::kManualAscii});
  EXPECT_EQ(Lines(), echo);  // the hex text as typed, not the bytes
}

INSTANTIATE_TEST_SUITE_P(Slots, ManualSendTest, ::testing::ValuesIn(kManualCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sees what the console holds when the bytes leave.
class ConsoleAtSend : public Transport {
 public:
  explicit ConsoleAtSend(const CKORUDlg& s) : s_(s) {}
  std::vector<std::string> consoleAtSend;
  // Takes a snapshot of the console text at the moment each order's bytes are handed over.
  void SendBytes(std::string_view) override { consoleAtSend.push_back(s_.console.Text()); }

 private:
  const CKORUDlg& s_;
};

// A link that cannot take the order: no echo, no bytes, one grey line instead.
class FullQueue : public RecordingTransport {
 public:
  // Refuses every order whatever its size, so SendBytes is never reached.
  Status Refusal(size_t) const override { return Status::Failure("the send queue is full (1048576 bytes wait)"); }
};

TEST_F(SendTest, AnOrderTheLinkCannotTakeIsNotEchoed) {
  FullQueue link;
  s.transport = &link;
  s.connected = 1;
  s.binarySend[0] = "0200FF03";
  s.asciiSend[1] = "AT";
  s.Command(ids::kBinarySend[0]);
  s.Command(ids::kAsciiSend[1]);
  EXPECT_TRUE(link.sent.empty());
  // The size is counted after hex conversion: "0200FF03" is 4 bytes, "AT" is 2.
  EXPECT_EQ(Lines(), (std::vector<EchoLine>{
                         {"Order not sent (4 bytes): the send queue is full (1048576 bytes wait)", colours::kHelpGrey},
                         {"Order not sent (2 bytes): the send queue is full (1048576 bytes wait)", colours::kHelpGrey}}));
}

TEST_F(SendTest, EchoPrecedesTheSendingWithAndWithoutTimeStamp) {
  ConsoleAtSend link(s);
  s.transport = &link;
  s.asciiSend[0] = "ABC";
  s.Command(ids::kAsciiSend[0]);
  s.timeStamp = 1;
  s.receivePath.timeOfDay = "09:05:07";
  s.Command(ids::kAsciiSend[0]);

  // Each snapshot already ends with the order just sent, so the echo is written before SendBytes
  // runs; the second also carries the "09:05:07;" time prefix once timeStamp is set.
  EXPECT_EQ(link.consoleAtSend, (std::vector<std::string>{"ABC\n", "ABC\n09:05:07;ABC\n"}));
  EXPECT_EQ(Lines(), (std::vector<EchoLine>{{"ABC", colours::kManualAscii},
                                            {"09:05:07;ABC", colours::kManualAscii}}));
}

TEST_F(SendTest, SendReadsTheControlsFirst) {
  // The operator typed into the field: only the controls hold the new text.
  fs.controls.onRead = [this] { s.binarySend[1] = "0102"; };
  s.Command(ids::kBinarySend[1]);
  EXPECT_EQ(rec.sent, std::vector<std::string>{"\x01\x02"});
}

}  // namespace
}  // namespace koru::test
