#include "manual_send.h"

#include "ids.h"
#include "session.h"
#include "text.h"

namespace koru {

namespace {
constexpr const char* kDisconnected = "Unable To Send: Reader Disconnected!";
constexpr const char* kOddLength = "Error: The character length must be even!";
constexpr const char* kNotHex = "Error: Invalid character (must be hex)!";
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
  if (text.size() % 2 != 0) {
    s.dialogs.MessageBox(kOddLength);
    return;
  }
  if (!IsHexText(text)) {
    s.dialogs.MessageBox(kNotHex);
    return;
  }
  if (text.size() / 2 > kMaxManualBinaryBytes) {
    s.dialogs.MessageBox(Format("Error: The order is too long (%zu bytes at most)!",
                                kMaxManualBinaryBytes));
    return;
  }
  s.SendOrder(text, colours::kManualBinary, HexToBytes(text));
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
  // A long text would hold a slow line for minutes: the same limit as binary orders.
  if (text.size() > kMaxManualBinaryBytes) {
    s.dialogs.MessageBox(Format("Error: The order is too long (%zu bytes at most)!",
                                kMaxManualBinaryBytes));
    return;
  }
  s.SendOrder(text, colours::kManualAscii, text);
}

}  // namespace koru
