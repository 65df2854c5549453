#pragma once
// Periodic sending: four slots on timers 111 to 114. Slots are numbered 0..3 here.
namespace koru {

struct SendView;

// The start rule, used while connected: the initial delay first when there is one, else one
// sending at once and then the period.
void StartPeriodicSlot(const SendView& view, int slot);
// Sends the slot's order once (no connection check: the timers run only while connected).
void SendPeriodicSlot(const SendView& view, int slot);
// Expiry of the slot's timer.
void OnPeriodicTimer(const SendView& view, int slot);
// Switches 1006, 1020, 1022, 1024.
void OnPeriodicSwitch(const SendView& view, int slot);
// Config buttons 1007, 1021, 1023, 1025.
void OnPeriodicConfig(const SendView& view, int slot);

}  // namespace koru
