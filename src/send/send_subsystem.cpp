#include "send_subsystem.h"

#include "ids.h"
#include "session.h"

namespace koru {

SendSubsystem::SendSubsystem(CKORUDlg& session) : s_(session), scripts_(session) {
  CKORUDlg& s = s_;
  for (int n = 0; n < 4; ++n) {
    s.RegisterCommand(ids::kBinarySend[n], [&s, n] { SendBinarySlot(s, n); });
    s.RegisterCommand(ids::kAsciiSend[n], [&s, n] { SendAsciiSlot(s, n); });
    s.RegisterCommand(ids::kPeriodicSwitch[n], [&s, n] { OnPeriodicSwitch(s, n); });
    s.RegisterCommand(ids::kPeriodicConfig[n], [&s, n] { OnPeriodicConfig(s, n); });
    s.RegisterCommand(ids::kResponseSwitch[n], [&s, n] { OnResponseSwitch(s, n); });
    s.RegisterCommand(ids::kResponseConfig[n], [&s, n] { OnResponseConfig(s, n); });
    s.RegisterTimer(ids::kTimerPeriodic[n], [&s, n](int) { OnPeriodicTimer(s, n); });
    s.RegisterTimer(ids::kTimerResponse[n], [&s, n](int) { SendResponseSlot(s, n); });
  }
  s.RegisterCommand(ids::kCmdExecuteScript, [this] { scripts_.OnScriptCommand(true); });
  s.RegisterCommand(ids::kCmdExecuteLastScript, [this] { scripts_.OnScriptCommand(false); });
  s.RegisterTimer(ids::kTimerScriptResume, [this](int) { scripts_.OnResumeTimer(); });
  s.RegisterCommand(ids::kCmdReceptionTest, [&s] { RunReceptionTest(s); });

  s.checkAutomaticResponses = [&s] { CheckAutomaticResponses(s); };
  s.startPeriodicSlot = [&s](int slot) { StartPeriodicSlot(s, slot); };
}

SendSubsystem::~SendSubsystem() {
  s_.checkAutomaticResponses = nullptr;
  s_.startPeriodicSlot = nullptr;
}

}  // namespace koru
