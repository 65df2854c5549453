#pragma once
// The sending features plugged into the session: manual send, periodic sending, automatic
// responses, scripts and the reception test. Build it right after the session and before the
// session's initialisation (loading the settings runs the slot switch commands registered here);
// it must live as long as the session.
#include "config_forms.h"
#include "manual_send.h"
#include "periodic.h"
#include "reception_test.h"
#include "responses.h"
#include "script.h"

namespace koru {

class CKORUDlg;

class SendSubsystem {
 public:
  explicit SendSubsystem(CKORUDlg& session);
  ~SendSubsystem();
  SendSubsystem(const SendSubsystem&) = delete;
  SendSubsystem& operator=(const SendSubsystem&) = delete;

  ScriptRunner& Scripts() { return scripts_; }

 private:
  CKORUDlg& s_;
  ScriptRunner scripts_;
};

}  // namespace koru
