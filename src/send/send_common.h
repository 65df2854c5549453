#pragma once
// Small rules shared by the senders.
#include <algorithm>
#include <string>
#include <string_view>

#include "colour.h"
#include "ports.h"
#include "send_view.h"

namespace koru {

// Shorter periods and delays (0 included) run at this interval.
inline constexpr int kMinTimerMs = 10;
inline int TimerIntervalMs(int ms) { return std::max(kMinTimerMs, ms); }

// A slot's error box: the box is modal and the slot's timer keeps firing inside it, so while
// one is open the same slot opens no other.
inline void ShowSlotBox(Dialogs& dialogs, bool& boxOpen, const std::string& text) {
  if (boxOpen) return;
  boxOpen = true;
  dialogs.MessageBox(text);
  boxOpen = false;
}

// An ASCII order the operator wrote leaves with the chosen line end; the echo shows it as
// typed. False when the link refused it.
inline bool SendAsciiText(const SendView& v, std::string_view text, Colour colour) {
  const std::string_view end = LineEndBytes(v.settings.lineEnd);
  if (end.empty()) return v.orders.SendOrder(text, colour, text);
  std::string bytes;
  bytes.reserve(text.size() + end.size());
  bytes.append(text).append(end);
  return v.orders.SendOrder(text, colour, bytes);
}

}  // namespace koru
