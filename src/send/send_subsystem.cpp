/*
 * Wires the sending features into the session. For each of the four slots, the constructor
 * registers its send buttons, switches, Config buttons and timers; it then registers the two
 * script commands, the script's resume timer and the reception test, and fills the session's two
 * hooks. The destructor empties the hooks. Every handler captures this, so it points at this
 * subsystem for as long as the handler is registered.
 */
#include "send_subsystem.h"

#include "ids.h"

namespace koru {

SendSubsystem::SendSubsystem(const SendView& view) : v_(view), scripts_(view) {
  SessionTables& tables = v_.tables;
  for (int n = 0; n < 4; ++n) {
    // n is captured by value, so each handler keeps its own slot number.
    tables.RegisterCommand(ids::kBinarySend[n], [this, n] { SendBinarySlot(v_, n); });
    tables.RegisterCommand(ids::kAsciiSend[n], [this, n] { SendAsciiSlot(v_, n); });
    tables.RegisterCommand(ids::kPeriodicSwitch[n], [this, n] { OnPeriodicSwitch(v_, n); });
    tables.RegisterCommand(ids::kPeriodicConfig[n], [this, n] { OnPeriodicConfig(v_, n); });
    tables.RegisterCommand(ids::kResponseSwitch[n], [this, n] { OnResponseSwitch(v_, n); });
    tables.RegisterCommand(ids::kResponseConfig[n], [this, n] { OnResponseConfig(v_, n); });
    tables.RegisterTimer(ids::kTimerPeriodic[n], [this, n](int) { OnPeriodicTimer(v_, n); });
    tables.RegisterTimer(ids::kTimerResponse[n], [this, n](int) { SendResponseSlot(v_, n); });
  }
  tables.RegisterCommand(ids::kCmdExecuteScript, [this] { scripts_.OnScriptCommand(true); });
  tables.RegisterCommand(ids::kCmdExecuteLastScript, [this] { scripts_.OnScriptCommand(false); });
  tables.RegisterTimer(ids::kTimerScriptResume, [this](int) { scripts_.OnResumeTimer(); });
  tables.RegisterCommand(ids::kCmdReceptionTest, [this] { RunReceptionTest(v_, lastTest_); });

  v_.checkAutomaticResponses = [this] { CheckAutomaticResponses(v_); };
  v_.startPeriodicSlot = [this](int slot) { StartPeriodicSlot(v_, slot); };
}

SendSubsystem::~SendSubsystem() {
  // Only the hooks are reset; the registrations made in the constructor are not undone here.
  v_.checkAutomaticResponses = nullptr;
  v_.startPeriodicSlot = nullptr;
}

}  // namespace koru
