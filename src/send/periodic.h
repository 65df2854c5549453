#pragma once
// Periodic sending: four slots on timers 111 to 114. Slots are numbered 0..3 here.
namespace koru {

class CKORUDlg;

// The start rule, used while connected: the initial delay first when there is one, else one
// sending at once and then the period.
void StartPeriodicSlot(CKORUDlg& session, int slot);
// Sends the slot's order once (no connection check: the timers run only while connected).
void SendPeriodicSlot(CKORUDlg& session, int slot);
// Expiry of the slot's timer.
void OnPeriodicTimer(CKORUDlg& session, int slot);
// Switches 1006, 1020, 1022, 1024.
void OnPeriodicSwitch(CKORUDlg& session, int slot);
// Config buttons 1007, 1021, 1023, 1025.
void OnPeriodicConfig(CKORUDlg& session, int slot);

}  // namespace koru
