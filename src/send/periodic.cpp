/*
 * Runs the four periodic sending slots. StartPeriodicSlot arms the slot's timer, and
 * OnPeriodicTimer sends on each expiry through SendPeriodicSlot. A slot with an initial delay
 * first waits that delay, with firstPending set; the first expiry then re-arms the timer at the
 * period. OnPeriodicSwitch starts or stops a slot and locks its Config button while it runs.
 * OnPeriodicConfig edits the slot through the CConfigEnvPer form.
 */
#include "periodic.h"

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

void StartPeriodicSlot(const SendView& v, int slot) {
  PeriodicSlot& p = v.periodic[slot];
  const int timer = ids::kTimerPeriodic[slot];
  // With a delay, nothing is sent now. OnPeriodicTimer sees firstPending and swaps to the period
  // at the first expiry.
  if (p.initialDelayMs > 0) {
    p.firstPending = 1;
    v.timers.StartTimer(timer, TimerIntervalMs(p.initialDelayMs));
    return;
  }
  SendPeriodicSlot(v, slot);
  // An error box of that first sending is modal; sending may have been stopped meanwhile.
  if (!p.enabled) return;
  p.firstPending = 0;
  v.timers.StartTimer(timer, TimerIntervalMs(p.periodMs));
}

void SendPeriodicSlot(const SendView& v, int slot) {
  v.window.ReadControls();
  PeriodicSlot& p = v.periodic[slot];
  const std::string data = p.data;
  if (data.empty()) return;
  // Binary data that does not parse shows a box through the slot's boxOpen flag and sends nothing.
  // Blanks-only data sends nothing silently.
  if (p.binary) {
    const HexOrder order = ReadHexOrder(data, kHexTexts);
    if (!order.Ok()) {
      ShowSlotBox(v.dialogs, p.boxOpen, order.refusal);
      return;
    }
    if (!order.bytes.empty()) v.orders.SendOrder(data, colours::kPeriodicBinary, order.bytes);
    return;
  }
  SendAsciiText(v, data, colours::kPeriodicAscii);
}

void OnPeriodicTimer(const SendView& v, int slot) {
  PeriodicSlot& p = v.periodic[slot];
  // The timer is re-armed at the period before sending, so a modal box raised by the send does not
  // delay the next sending.
  if (p.firstPending) {
    v.timers.StartTimer(ids::kTimerPeriodic[slot], TimerIntervalMs(p.periodMs));
    p.firstPending = 0;
  }
  SendPeriodicSlot(v, slot);
}

void OnPeriodicSwitch(const SendView& v, int slot) {
  v.window.ReadControls();
  PeriodicSlot& p = v.periodic[slot];
  if (p.enabled) {
    // Switched on while disconnected, the slot stays on but no timer runs.
    if (v.display.connected) StartPeriodicSlot(v, slot);
    // A first sending that found the link dead has stopped all sending and switched it off.
    v.controls.EnableControl(ids::kPeriodicConfig[slot], !p.enabled);
  } else {
    v.timers.StopTimer(ids::kTimerPeriodic[slot]);
    p.firstPending = 0;
    v.controls.EnableControl(ids::kPeriodicConfig[slot], true);
  }
  v.window.WriteControls();
}

void OnPeriodicConfig(const SendView& v, int slot) {
  v.enterTargetButton = -1;
  v.window.ReadControls();
  PeriodicSlot& p = v.periodic[slot];
  CConfigEnvPer form(v.dialogs);
  form.title = Format("Periodic Sending %d Configuration", slot + 1);
  form.data = p.data;
  form.periodText = Format("%d", p.periodMs);
  form.delayText = Format("%d", p.initialDelayMs);
  form.binary = p.binary;
  // The slot changes only on OK. A cancel leaves its data, period, delay and Binary as they were.
  if (v.dialogs.RunModal(form)) {
    p.binary = form.binary;
    p.periodMs = form.PeriodMs();
    p.initialDelayMs = form.DelayMs();
    p.data = form.data;
  }
  v.window.WriteControls();
}

}  // namespace koru
