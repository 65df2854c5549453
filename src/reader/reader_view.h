#pragma once
// What reader maintenance (Send Order, KVR parameter duplication, the ZOLT and RECZOLT frames
// and tag list) reaches of the session.
#include <functional>
#include <string>
#include <vector>

#include "ports.h"
#include "session_ports.h"
#include "session_state.h"

namespace koru {

class CKORUDlg;

struct ReaderView {
  SessionTables& tables;        // the commands, the duplication's timer, the KVR/ZOLT/RECZOLT consumers
  SessionWindow& window;        // console lines
  OrderPath& orders;            // orders and acknowledgements
  const DecodeSource& context;  // ZOLT and RECZOLT frames are decoded as the session is when they arrive
  Dialogs& dialogs;             // refusals, the Send Order form
  Timers& timers;               // the duplication's step timer
  const DisplayToggles& display;  // connected, readerMode
  Transport* const& transport;    // asked whether it takes an acknowledgement
  const std::string& commitValue;  // "Register Changes" value of a duplication's write
  std::vector<std::function<void()>>& onConnectionOpened;

  static ReaderView Of(CKORUDlg& session);
};

}  // namespace koru
