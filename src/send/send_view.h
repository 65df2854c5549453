#pragma once
// What the sending features (manual send, periodic sending, automatic responses, scripts, the
// reception test) reach of the session.
#include <array>
#include <functional>
#include <string>

#include "ini_store.h"
#include "ports.h"
#include "receive_path.h"
#include "session_ports.h"
#include "session_state.h"

namespace koru {

class CKORUDlg;

struct SendView {
  SessionTables& tables;   // the buttons, switches, slot timers, script commands and timer
  SessionWindow& window;   // the controls read before a send and written after a change
  OrderPath& orders;       // every order leaves through it; a script stops all sending first
  Dialogs& dialogs;        // refusals, the slot forms, the script file, the reception test
  Timers& timers;          // the slot timers, the script's pause
  Controls& controls;      // the slots' Config buttons
  const DisplayToggles& display;  // connected
  TerminalSettings& settings;     // lineEnd; the script's folder and file name
  int& enterTargetButton;
  const std::array<std::string, 4>& binarySend;
  const std::array<std::string, 4>& asciiSend;
  std::array<PeriodicSlot, 4>& periodic;
  std::array<ResponseSlot, 4>& responses;
  ReceivePath& receivePath;  // the responses search its buffer; the reception test feeds it
  int& operationState;  // 1 while a script runs
  // The chosen script's location is saved in the settings file.
  CIniEx& settingsStore;
  const std::string& settingsPath;
  bool& settingsFileMissing;
  const std::string& programFolder;
  // The hooks the subsystem installs.
  std::function<void()>& checkAutomaticResponses;
  std::function<void(int slot)>& startPeriodicSlot;

  static SendView Of(CKORUDlg& session);
};

}  // namespace koru
