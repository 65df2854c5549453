#include "periodic.h"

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

void StartPeriodicSlot(CKORUDlg& s, int slot) {
  PeriodicSlot& p = s.periodic[slot];
  const int timer = ids::kTimerPeriodic[slot];
  if (p.initialDelayMs > 0) {
    p.firstPending = 1;
    s.timers.StartTimer(timer, TimerIntervalMs(p.initialDelayMs));
    return;
  }
  SendPeriodicSlot(s, slot);
  // An error box of that first sending is modal; sending may have been stopped meanwhile.
  if (!p.enabled) return;
  p.firstPending = 0;
  s.timers.StartTimer(timer, TimerIntervalMs(p.periodMs));
}

void SendPeriodicSlot(CKORUDlg& s, int slot) {
  s.ReadControls();
  PeriodicSlot& p = s.periodic[slot];
  const std::string data = p.data;
  if (data.empty()) return;
  if (p.binary) {
    const HexOrder order = ReadHexOrder(data, kHexTexts);
    if (!order.Ok()) {
      ShowSlotBox(s.dialogs, p.boxOpen, order.refusal);
      return;
    }
    if (!order.bytes.empty()) s.SendOrder(data, colours::kPeriodicBinary, order.bytes);
    return;
  }
  SendAsciiText(s, data, colours::kPeriodicAscii);
}

void OnPeriodicTimer(CKORUDlg& s, int slot) {
  PeriodicSlot& p = s.periodic[slot];
  if (p.firstPending) {
    s.timers.StartTimer(ids::kTimerPeriodic[slot], TimerIntervalMs(p.periodMs));
    p.firstPending = 0;
  }
  SendPeriodicSlot(s, slot);
}

void OnPeriodicSwitch(CKORUDlg& s, int slot) {
  s.ReadControls();
  PeriodicSlot& p = s.periodic[slot];
  if (p.enabled) {
    if (s.connected) StartPeriodicSlot(s, slot);
    // A first sending that found the link dead has stopped all sending and switched it off.
    s.controls.EnableControl(ids::kPeriodicConfig[slot], !p.enabled);
  } else {
    s.timers.StopTimer(ids::kTimerPeriodic[slot]);
    p.firstPending = 0;
    s.controls.EnableControl(ids::kPeriodicConfig[slot], true);
  }
  s.WriteControls();
}

void OnPeriodicConfig(CKORUDlg& s, int slot) {
  s.enterTargetButton = -1;
  s.ReadControls();
  PeriodicSlot& p = s.periodic[slot];
  CConfigEnvPer form(s.dialogs);
  form.title = Format("Periodic Sending %d Configuration", slot + 1);
  form.data = p.data;
  form.periodText = Format("%d", p.periodMs);
  form.delayText = Format("%d", p.initialDelayMs);
  form.binary = p.binary;
  if (s.dialogs.RunModal(form)) {
    p.binary = form.binary;
    p.periodMs = form.PeriodMs();
    p.initialDelayMs = form.DelayMs();
    p.data = form.data;
  }
  s.WriteControls();
}

}  // namespace koru
