#include "manual_send.h"

#include "hex_order.h"
#include "ids.h"
#include "send_common.h"
#include "session.h"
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

void SendBinarySlot(CKORUDlg& s, int slot) {
  s.enterTargetButton = ids::kBinarySend[slot];
  s.ReadControls();
  if (!s.connected) {
    s.dialogs.MessageBox(kDisconnected);
    return;
  }
  const std::string text = s.binarySend[slot];
  if (text.empty()) return;
  const HexOrder order = ReadHexOrder(text, kHexTexts);
  if (!order.Ok()) {
    s.dialogs.MessageBox(order.refusal);
    return;
  }
  if (order.bytes.empty()) return;  // blanks only
  if (order.bytes.size() > kMaxManualBinaryBytes) {
    s.dialogs.MessageBox(TooLong(false));
    return;
  }
  s.SendOrder(text, colours::kManualBinary, order.bytes);
}

void SendAsciiSlot(CKORUDlg& s, int slot) {
  s.enterTargetButton = ids::kAsciiSend[slot];
  s.ReadControls();
  if (!s.connected) {
    s.dialogs.MessageBox(kDisconnected);
    return;
  }
  const std::string text = s.asciiSend[slot];
  if (text.empty()) return;
  // A long text would hold a slow line for minutes: the same limit as binary orders, the line
  // end counted since it is sent too.
  const size_t endBytes = LineEndBytes(s.lineEnd).size();
  if (text.size() + endBytes > kMaxManualBinaryBytes) {
    s.dialogs.MessageBox(TooLong(endBytes != 0));
    return;
  }
  SendAsciiText(s, text, colours::kManualAscii);
}

}  // namespace koru
