#pragma once
// Small rules shared by the timed senders.
#include <algorithm>
#include <string>

#include "ports.h"

namespace koru {

// Shorter periods and delays (0 included) run at this interval.
inline constexpr int kMinTimerMs = 10;
inline int TimerIntervalMs(int ms) { return std::max(kMinTimerMs, ms); }

// A slot's error box: the box is modal and the slot's timer keeps firing inside it, so while
// one is open the same slot opens no other.
inline void ShowSlotBox(Dialogs& dialogs, int& boxOpen, const std::string& text) {
  if (boxOpen) return;
  boxOpen = 1;
  dialogs.MessageBox(text);
  boxOpen = 0;
}

}  // namespace koru
