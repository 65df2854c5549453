// Each subsystem's view of the window's session: the one place that knows both, so that no
// subsystem includes the session.
#include "decode_subsystem.h"
#include "link_subsystem.h"
#include "reader_view.h"
#include "send_view.h"
#include "session.h"

namespace koru {

// The decode subsystem reaches the session through its interfaces, plus the dialogs, the console
// and the analysis model text. It gets no timers, orders or transport.
DecodeView DecodeView::Of(CKORUDlg& s) {
  return {.tables = s,
          .window = s,
          .context = s,
          .dialogs = s.dialogs,
          .console = s.console,
          .analysisModelText = s.analysisModelText,
          .display = s};
}

// The reader gets order sending, timers, the transport and the KVR commit value loaded from
// KORU.cfg2. It also gets the connection-opened hook list, which it shares with the link view.
ReaderView ReaderView::Of(CKORUDlg& s) {
  return {.tables = s,
          .window = s,
          .orders = s,
          .context = s,
          .dialogs = s.dialogs,
          .timers = s.timers,
          .display = s,
          .transport = s.transport,
          .commitValue = s.commitValue,
          .onConnectionOpened = s.onConnectionOpened};
}

// The widest view. Besides the send texts and slots, it gets the settings store, its path and the
// missing-file flag, the script operation state and the two hooks it can install.
SendView SendView::Of(CKORUDlg& s) {
  return {.tables = s,
          .window = s,
          .orders = s,
          .dialogs = s.dialogs,
          .timers = s.timers,
          .controls = s.controls,
          .display = s,
          .settings = s,
          .enterTargetButton = s.enterTargetButton,
          .binarySend = s.binarySend,
          .asciiSend = s.asciiSend,
          .periodic = s.periodic,
          .responses = s.responses,
          .receivePath = s.receivePath,
          .operationState = s.operationState,
          .settingsStore = s.settingsStore,
          .settingsPath = s.settingsPath,
          .settingsFileMissing = s.settingsFileMissing,
          .programFolder = s.programFolder,
          .checkAutomaticResponses = s.checkAutomaticResponses,
          .startPeriodicSlot = s.startPeriodicSlot};
}

// The link view gets the clock, status, listener, console and unattended-start flag. It shares the
// slots, the receive path, the transport and both connection hooks with the other views.
LinkView LinkView::Of(CKORUDlg& s) {
  return {.tables = s,
          .window = s,
          .orders = s,
          .clock = s.clock,
          .timers = s.timers,
          .dialogs = s.dialogs,
          .controls = s.controls,
          .settings = s,
          .display = s,
          .status = s,
          .enterTargetButton = s.enterTargetButton,
          .unattendedStart = s.unattendedStart,
          .periodic = s.periodic,
          .responses = s.responses,
          .receivePath = s.receivePath,
          .listener = s.listener,
          .console = s.console,
          .transport = s.transport,
          .onConnectionOpened = s.onConnectionOpened,
          .startPeriodicSlot = s.startPeriodicSlot};
}

}  // namespace koru
