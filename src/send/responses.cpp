#include "responses.h"

#include "config_forms.h"
#include "hex_order.h"
#include "ids.h"
#include "send_common.h"
#include "session.h"
#include "text.h"

namespace koru {

namespace {
constexpr HexOrderTexts kHexTexts{.oddCount = "Error: The Character Length Must Be Even!",
                                  .notHex = "Error: Invalid Character (Must Be Hex)!"};
}  // namespace

void CheckAutomaticResponses(CKORUDlg& s) {
  for (int n = 0; n < 4; ++n) {
    ResponseSlot& r = s.responses[n];
    if (!r.enabled || r.pending) continue;
    if (s.receivePath.Buffer().View().find(r.pattern) == std::string_view::npos) continue;
    if (r.delayMs > 0) {
      r.pending = 1;
      s.timers.StartTimer(ids::kTimerResponse[n], TimerIntervalMs(r.delayMs));
    } else {
      SendResponseSlot(s, n);
    }
  }
}

void SendResponseSlot(CKORUDlg& s, int slot) {
  s.timers.StopTimer(ids::kTimerResponse[slot]);
  ResponseSlot& r = s.responses[slot];
  r.pending = 0;
  s.ReadControls();
  const std::string response = r.response;
  if (response.empty()) return;
  if (r.binary) {
    const HexOrder order = ReadHexOrder(response, kHexTexts);
    if (!order.Ok()) {
      ShowSlotBox(s.dialogs, r.boxOpen, order.refusal);
      return;
    }
    if (!order.bytes.empty()) s.SendOrder(response, colours::kResponseBinary, order.bytes);
    return;
  }
  SendAsciiText(s, response, colours::kResponseAscii);
}

void OnResponseSwitch(CKORUDlg& s, int slot) {
  s.ReadControls();
  s.controls.EnableControl(ids::kResponseConfig[slot], !s.responses[slot].enabled);
  s.WriteControls();
}

void OnResponseConfig(CKORUDlg& s, int slot) {
  s.enterTargetButton = -1;
  s.ReadControls();
  ResponseSlot& r = s.responses[slot];
  CConfigRepAuto form(s.dialogs);
  form.title = Format("Automatic Response %d Configuration", slot + 1);
  form.pattern = r.pattern;
  form.response = r.response;
  form.delayText = Format("%d", r.delayMs);
  form.binary = r.binary;
  if (s.dialogs.RunModal(form)) {
    r.binary = form.binary;
    r.delayMs = form.DelayMs();
    r.pattern = form.pattern;
    r.response = form.response;
  }
  s.WriteControls();
}

}  // namespace koru
