/*
 * Validates and sends the text of one manual send field, binary or ASCII. Each send first records
 * the Send button and reads the controls. It refuses with a box when the reader is disconnected or
 * the order is too long, and quietly does nothing on empty text. Binary text must parse as hex and
 * goes out with its bytes, while ASCII text goes through SendAsciiText.
 */
#include "manual_send.h"

#include "hex_order.h"
#include "ids.h"
#include "send_common.h"
#include "send_view.h"
#include "text.h"

namespace koru {

namespace {
constexpr const char* kDisconnected = "Unable To Send: Reader Disconnected!";
constexpr HexOrderTexts kHexTexts{.oddCount = "Error: The character length must be even!",
                                  .notHex = "Error: Invalid character (must be hex)!"};

std::string TooLong(bool withLineEnd) {
  return withLineEnd ? Format("Error: The order is too long (%zu bytes at most, line end included)!",
                              kMaxManualBinaryBytes)
                     : Format("Error: The order is too long (%zu bytes at most)!", kMaxManualBinaryBytes);
}
}  // namespace

void SendBinarySlot(const SendView& v, int slot) {
  // Recorded before any check, so it holds even when the send is refused.
  v.enterTargetButton = ids::kBinarySend[slot];
  v.window.ReadControls();
  if (!v.display.connected) {
    v.dialogs.MessageBox(kDisconnected);
    return;
  }
  const std::string text = v.binarySend[slot];
  if (text.empty()) return;
  const HexOrder order = ReadHexOrder(text, kHexTexts);
  if (!order.Ok()) {
    v.dialogs.MessageBox(order.refusal);
    return;
  }
  // Hex text with only blanks parses but has no bytes, so nothing is sent and no box is shown.
  if (order.bytes.empty()) return;  // blanks only
  if (order.bytes.size() > kMaxManualBinaryBytes) {
    v.dialogs.MessageBox(TooLong(false));
    return;
  }
  // The typed text, blanks included, goes along with the parsed bytes.
  v.orders.SendOrder(text, colours::kManualBinary, order.bytes);
}

void SendAsciiSlot(const SendView& v, int slot) {
  v.enterTargetButton = ids::kAsciiSend[slot];
  v.window.ReadControls();
  if (!v.display.connected) {
    v.dialogs.MessageBox(kDisconnected);
    return;
  }
  const std::string text = v.asciiSend[slot];
  if (text.empty()) return;
  // A long text would hold a slow line for minutes: the same limit as binary orders, the line
  // end counted since it is sent too.
  const size_t endBytes = LineEndBytes(v.settings.lineEnd).size();
  // With a 2-byte line end, 4095 characters make 4097 and are refused. The message names the line
  // end only when one is configured.
  if (text.size() + endBytes > kMaxManualBinaryBytes) {
    v.dialogs.MessageBox(TooLong(endBytes != 0));
    return;
  }
  SendAsciiText(v, text, colours::kManualAscii);
}

}  // namespace koru
