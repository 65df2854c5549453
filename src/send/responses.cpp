/*
 * Runs the four automatic response slots. CheckAutomaticResponses looks for each enabled slot's
 * pattern in the receive buffer. On a match it sends at once, or marks the slot pending and starts
 * its timer, whose expiry ends in SendResponseSlot. The switch locks the slot's Config button
 * while enabled, and OnResponseConfig edits the slot through the CConfigRepAuto form.
 */
#include "responses.h"

#include "config_forms.h"
#include "hex_order.h"
#include "ids.h"
#include "send_common.h"
#include "send_view.h"
#include "text.h"

namespace koru {

namespace {
constexpr HexOrderTexts kHexTexts{.oddCount = "Error: The Character Length Must Be Even!",
                                  .notHex = "Error: Invalid Character (Must Be Hex)!"};
}  // namespace

void CheckAutomaticResponses(const SendView& v) {
  for (int n = 0; n < 4; ++n) {
    ResponseSlot& r = v.responses[n];
    // A pending slot is skipped so that further matches during the delay do not restart its timer.
    if (!r.enabled || r.pending) continue;
    // The whole buffer is searched, and an empty pattern is found at position 0, so it matches
    // every check.
    if (v.receivePath.Buffer().View().find(r.pattern) == std::string_view::npos) continue;
    if (r.delayMs > 0) {
      r.pending = 1;
      v.timers.StartTimer(ids::kTimerResponse[n], TimerIntervalMs(r.delayMs));
    } else {
      SendResponseSlot(v, n);
    }
  }
}

void SendResponseSlot(const SendView& v, int slot) {
  // The timer is stopped and pending cleared first, so the slot can match again even when the
  // response then turns out empty or invalid.
  v.timers.StopTimer(ids::kTimerResponse[slot]);
  ResponseSlot& r = v.responses[slot];
  r.pending = 0;
  v.window.ReadControls();
  const std::string response = r.response;
  if (response.empty()) return;
  if (r.binary) {
    const HexOrder order = ReadHexOrder(response, kHexTexts);
    if (!order.Ok()) {
      ShowSlotBox(v.dialogs, r.boxOpen, order.refusal);
      return;
    }
    if (!order.bytes.empty()) v.orders.SendOrder(response, colours::kResponseBinary, order.bytes);
    return;
  }
  SendAsciiText(v, response, colours::kResponseAscii);
}

void OnResponseSwitch(const SendView& v, int slot) {
  v.window.ReadControls();
  // Config is usable only while the slot is switched off.
  v.controls.EnableControl(ids::kResponseConfig[slot], !v.responses[slot].enabled);
  v.window.WriteControls();
}

void OnResponseConfig(const SendView& v, int slot) {
  v.enterTargetButton = -1;
  v.window.ReadControls();
  ResponseSlot& r = v.responses[slot];
  CConfigRepAuto form(v.dialogs);
  form.title = Format("Automatic Response %d Configuration", slot + 1);
  form.pattern = r.pattern;
  form.response = r.response;
  form.delayText = Format("%d", r.delayMs);
  form.binary = r.binary;
  // The slot changes only on OK. The delay comes from the checked delay text.
  if (v.dialogs.RunModal(form)) {
    r.binary = form.binary;
    r.delayMs = form.DelayMs();
    r.pattern = form.pattern;
    r.response = form.response;
  }
  v.window.WriteControls();
}

}  // namespace koru
