#pragma once
// The sending features plugged into the session: manual send, periodic sending, automatic
// responses, scripts and the reception test. Build it right after the session and before the
// session's initialisation (loading the settings runs the slot switch commands registered here);
// it must live as long as the session. It reaches the session only through its SendView
// (send_view.h).
#include "config_forms.h"
#include "manual_send.h"
#include "periodic.h"
#include "reception_test.h"
#include "responses.h"
#include "script.h"
#include "send_view.h"

namespace koru {

class SendSubsystem {
 public:
  explicit SendSubsystem(const SendView& view);
  ~SendSubsystem();
  SendSubsystem(const SendSubsystem&) = delete;
  SendSubsystem& operator=(const SendSubsystem&) = delete;

  ScriptRunner& Scripts() { return scripts_; }
  const ReceptionTestEntry& LastReceptionTest() const { return lastTest_; }

 private:
  SendView v_;
  ScriptRunner scripts_;
  ReceptionTestEntry lastTest_;
};

}  // namespace koru
