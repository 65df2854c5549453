#pragma once
// Automatic responses: four slots whose pattern is searched in the received text; the response
// leaves at once or after the slot's delay (timers 160 to 163). Slots are numbered 0..3 here.
namespace koru {

struct SendView;

// Run by the receive pipeline before each delivery, on the whole receive buffer.
void CheckAutomaticResponses(const SendView& view);
// Sends the slot's response (also the expiry of its delay timer).
void SendResponseSlot(const SendView& view, int slot);
// Switches 1026, 1034, 1036, 1038.
void OnResponseSwitch(const SendView& view, int slot);
// Config buttons 1027, 1035, 1037, 1039.
void OnResponseConfig(const SendView& view, int slot);

}  // namespace koru
