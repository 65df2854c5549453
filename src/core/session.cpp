/*
 * Implements the terminal session's core behaviour. The constructor fills the command and timer
 * tables, and Command and OnTimer later look handlers up by id and run a copy of each. The
 * check-box handlers all follow one order: ReadControls pulls the window's state into the session
 * fields, the fields are adjusted, and WriteControls pushes them back and refreshes the mode pane.
 * The status panes, console lines, notices, transmit path and CSV log switch all read the same
 * public fields (connected, linkState, binaryMode, timeStamp, writeToFile and others). Log
 * failures are only recorded during a commit and are reported later through a zero-delay timer.
 */
#include "session.h"

#include <cstdio>

#include "ids.h"
#include "text.h"
#include "trace.h"

namespace koru {

namespace {
// Indexed by reader mode number. Slot 0 is left unused, so both lookups below only walk modes
// 1..12.
constexpr std::string_view kReaderModeNames[13] = {"",    "ORBX", "KVR", "RECZOLT", "ZOLT", "CUSTOM", "HUMIDITY",
                                                   "TEMPERATURE", "TIV", "LUX", "VEXA", "RUX", "WQ"};

// Shown when KVR mode is selected. ShowReaderModeHelp appends each entry as its own grey line, and
// the embedded newlines split entries further.
constexpr const char* kKvrHelp[] = {
    "-------------------------------------------",
    "KVR Parameter duplication\n",
    "Alt+R --> Read KVR Parameter",
    "Alt+W --> Write KVR Parameter\n",
    "Only two parameters are not affected :\n",
    "- the identifier of the KVR\n- RS232 communication speed.\n",
    "To modify them :\n",
    "Change KVR ID --> [19nnid]\nChange RS232 speed --> [13vvid]\n",
    "- nn is the new ID\n- id is the current KVR id\n- vv is the new speed.",
    "   - vv = 00 --> 9600\n   - vv = 01 --> 14400\n   - vv = 02 --> 19200",
    "   - vv = 03 --> 28800\n   - vv = 04 --> 31250\n   - vv = 05 --> 38400",
    "   - vv = 06 --> 57600\n   - vv = 07 --> 115200",
    "-------------------------------------------",
};
// Shown when ZOLT mode is selected, in the same way as the KVR help.
constexpr const char* kZoltHelp[] = {
    "-------------------------------------------",
    "ZOLT Tag list\n",
    "Alt+L --> Get received tag list",
    "          format: (power/occurrences)ID",
    "-------------------------------------------",
};
}  // namespace

std::string_view ReaderModeName(int mode) {
  // Any mode outside 1..12, including 0, gives an empty view instead of indexing past the table.
  return mode >= 1 && mode <= 12 ? kReaderModeNames[mode] : std::string_view();
}

int ReaderModeFromName(std::string_view name) {
  // Exact, case-sensitive match. An unknown name returns 0, and SelectReaderMode then keeps the
  // current mode.
  for (int m = 1; m <= 12; ++m)
    if (kReaderModeNames[m] == name) return m;
  return 0;
}

// Trailing slashes are trimmed, but a lone "/" is kept. For example, "/opt/koru//" becomes
// "/opt/koru", and Path("x.ini") then adds one separator.
CKORUDlg::CKORUDlg(Ports ports, std::string folder, std::string ver)
    : clock(ports.clock),
      timers(ports.timers),
      dialogs(ports.dialogs),
      controls(ports.controls),
      programFolder(std::move(folder)),
      version(std::move(ver)) {
  while (programFolder.size() > 1 && programFolder.back() == '/') programFolder.pop_back();

  RegisterTimer(ids::kTimerConnectionClock, [this](int) { UpdateClock(); });
  // A one-shot timer: it stops itself first. The message is moved out and the field cleared before
  // the modal box runs, so a failure raised while the box is open sets a fresh message.
  // WriteControls runs before the box so the window already shows the log box unticked.
  RegisterTimer(ids::kTimerLogFailure, [this](int id) {
    timers.StopTimer(id);
    std::string text = std::move(logFailure_);
    logFailure_.clear();
    WriteControls();
    if (!text.empty()) dialogs.MessageBox(text, "QOV Terminal");
  });
  // The CSV log reports write failures through this callback. The destructor removes it before
  // closing the log.
  csvLog.onFailure = [this](const std::string& path, const std::string& reason) { OnCsvLogFailed(path, reason); };
  RegisterCommand(ids::kTimeStamp, [this] { OnTimeStampCheck(); });
  RegisterCommand(ids::kAddLineFeed, [this] { OnAddLineFeedCheck(); });
  RegisterCommand(ids::kBinaryMode, [this] { OnBinaryModeCheck(); });
  RegisterCommand(ids::kReaderModeFraming, [this] { OnReaderModeCheck(); });
  RegisterCommand(ids::kAnalyze, [this] { OnAnalyzeCheck(); });
  RegisterCommand(ids::kSaveConfig, [this] { SaveSettings(); });
  RegisterCommand(ids::kWriteToFile, [this] { OnWriteToFileCheck(); });
  RegisterCommand(ids::kCmdClear, [this] { ClearConsole(); });
  RegisterCommand(ids::kCmdWriteToFile, [this] { WriteConsoleToFile(); });
  // Each configuration step has two command ids, and both run the same step.
  for (int i = 0; i < 2; ++i) {
    RegisterCommand(ids::kCmdSequence1[i], [this] { SpecificConfigStep(1); });
    RegisterCommand(ids::kCmdSequence2[i], [this] { SpecificConfigStep(2); });
    RegisterCommand(ids::kCmdSequence3[i], [this] { SpecificConfigStep(3); });
  }
}

CKORUDlg::~CKORUDlg() {
  csvLog.onFailure = nullptr;  // no box at the end: the failure is only traced
  // The console stops feeding the log before the log is closed.
  console.SetTap(nullptr);
  csvLog.Close();
}

std::string CKORUDlg::Path(std::string_view fileName) const {
  std::string p = programFolder;
  // A folder of "/" is not given a second slash, so Path("a") gives "/a".
  if (!p.empty() && p.back() != '/') p += '/';
  p += fileName;
  return p;
}

// ---- tables

void CKORUDlg::RegisterCommand(int id, Handler handler) { commands_[id] = std::move(handler); }
void CKORUDlg::RegisterTimer(int id, TimerHandler handler) { timerHandlers_[id] = std::move(handler); }
void CKORUDlg::SetConsumer(int mode, FrameConsumer consumer) {
  // Modes outside 1..12 are ignored. consumers_ has 13 slots, so index 0 is never set here.
  if (mode >= 1 && mode <= 12) consumers_[size_t(mode)] = std::move(consumer);
}

bool CKORUDlg::Command(int id) {
  auto it = commands_.find(id);
  // False means no handler ran for this id.
  if (it == commands_.end()) return false;
  Handler handler = it->second;  // a handler may register commands
  handler();
  return true;
}

void CKORUDlg::OnTimer(int id) {
  auto it = timerHandlers_.find(id);
  if (it == timerHandlers_.end()) return;
  // Copied for the same reason as in Command: a handler may change the table while it runs.
  TimerHandler handler = it->second;
  handler(id);
}

// ---- initialisation

std::string CKORUDlg::BuildWindowTitle() const {
  std::string title = kProductTitle;
  title += " v";
  title += version;
  return title;
}

void CKORUDlg::OnInitDialog() {
  initialising = 1;
  windowTitle = BuildWindowTitle();
  controls.SetWindowTitle(windowTitle);
  controls.SetStatusPane(0, "Status: disconnected");
  controls.SetStatusPane(1, "Connection Time: -");
  controls.SetStatusPane(2, "-");
  controls.SetStatusPane(3, "Mode: ASCII");
  controls.SetStatusPane(4, "");
  // Settings are loaded before WriteControls, so the controls show the loaded values. The pending
  // flags of automatic responses are cleared after loading.
  LoadSettings();
  LoadSpecificConfig();
  for (ResponseSlot& r : responses) r.pending = 0;
  WriteControls();  // the reader-mode list shows ReaderMode
  controls.ShowControl(ids::kModelEdit, false);
  operationState = 0;
  kvrReadInProgress = kvrWriteInProgress = false;
  specificConfigSequence = 0;
  // The console's line limit follows the framing setting just loaded.
  console.lineLimit = readerModeFraming == 1 ? 162 : 64;
  initialising = 0;
}

// ---- reader modes and display check boxes

void CKORUDlg::SelectReaderMode(std::string_view comboText) {
  // ReadControls first, so the current check states are in the fields before this handler
  // overrides some of them.
  ReadControls();
  controls.ShowControl(ids::kModelEdit, false);
  if (int mode = ReaderModeFromName(comboText)) {
    readerMode = mode;
    if (mode == kCustom) controls.ShowControl(ids::kModelEdit, true);
  }
  // Every selection turns framing on and binary off. ZOLT then turns binary back on, and ZOLT and
  // KVR print their help lines.
  binaryMode = 0;
  readerModeFraming = 1;
  if (readerMode == kZolt) {
    binaryMode = 1;
    ShowReaderModeHelp(kZolt);
  } else if (readerMode == kKvr) {
    ShowReaderModeHelp(kKvr);
  }
  WriteControls();
}

void CKORUDlg::ShowReaderModeHelp(int mode) {
  if (mode == kKvr) {
    for (const char* text : kKvrHelp) AppendToConsole(text, colours::kHelpGrey, false, true);
  } else if (mode == kZolt) {
    for (const char* text : kZoltHelp) AppendToConsole(text, colours::kHelpGrey, false, true);
  }
}

void CKORUDlg::OnTimeStampCheck() {
  ReadControls();
  // -1 leaves Enter with no send button to trigger until a send edit regains the focus
  // (OnEditFocus).
  enterTargetButton = -1;
  WriteControls();
}

void CKORUDlg::OnAddLineFeedCheck() {
  ReadControls();
  enterTargetButton = -1;
  WriteControls();
}

void CKORUDlg::OnBinaryModeCheck() {
  ReadControls();
  enterTargetButton = -1;
  WriteControls();
  UpdateStatusPane(ids::kPaneMode);
}

void CKORUDlg::OnReaderModeCheck() {
  ReadControls();
  enterTargetButton = -1;
  // Framing is also passed to the listener thread through its atomic frameMode, so the thread sees
  // the change while it runs.
  if (readerModeFraming == 1) {
    listener.frameMode = 1;
    console.lineLimit = 58;
  } else {
    listener.frameMode = 0;
    console.lineLimit = 64;
  }
  WriteControls();
}

void CKORUDlg::OnAnalyzeCheck() {
  ReadControls();
  enterTargetButton = -1;
  controls.ShowControl(ids::kModelEdit, false);
  // The reader-mode list is usable only while analyze is on. The model edit appears only when
  // analyze is on and the mode is CUSTOM.
  if (analyze == 1) {
    controls.EnableControl(ids::kReaderModeCombo, true);
    if (readerMode == kCustom) controls.ShowControl(ids::kModelEdit, true);
  } else {
    controls.EnableControl(ids::kReaderModeCombo, false);
  }
  WriteControls();
}

void CKORUDlg::OnEditFocus(int editId) {
  // Focus on the i-th binary or ASCII edit points Enter at that edit's send button. Any other id
  // leaves the target unchanged.
  for (int i = 0; i < 4; ++i) {
    if (editId == ids::kBinaryEdit[i]) enterTargetButton = ids::kBinarySend[i];
    if (editId == ids::kAsciiEdit[i]) enterTargetButton = ids::kAsciiSend[i];
  }
}

// ---- connection clock and status line

namespace {
// Seconds from `since` to `now`, both seconds of the day: midnight may have passed.
int SecondsSince(int since, int now) {
  int elapsed = now - since;
  // Handles a wrap past midnight. For example, since=86000 and now=100 give elapsed=-85900,
  // (85900-1)%86400=85899, and 86399-85899=500 seconds.
  if (elapsed < 0) elapsed = 86399 - ((-elapsed - 1) % 86400);
  return elapsed;
}
}  // namespace

void CKORUDlg::UpdateClock() {
  int now = clock.Now().SecondsOfDay();
  // The time-of-day text follows every tick. The elapsed text stops moving while the link is
  // retried, and resumes counting from connectionStart.
  timeOfDayText = FormatSecondsOfDay(now);
  // While the link is retried the pane counts the outage; the connection's time restarts with
  // the restore.
  if (linkState != LinkState::kRetrying) elapsedTimeText = FormatSecondsOfDay(SecondsSince(connectionStart, now));
  UpdateStatusPane(ids::kPaneConnectionTime);
}

void CKORUDlg::WriteControls() {
  controls.WriteControls();
  UpdateStatusPane(ids::kPaneMode);
}

void CKORUDlg::UpdateStatusPane(int pane) {
  switch (pane) {
    case ids::kPaneStatus:
      // Disconnected wins over any linkState. Otherwise the link state picks one of the three
      // connected texts.
      controls.SetStatusPane(pane, connected != 1                         ? "Status: Disconnected"
                                   : linkState == LinkState::kConnecting ? "Status: Connecting\x85"
                                   : linkState == LinkState::kRetrying   ? "Status: Reconnecting"
                                                                         : "Status: Connected");
      break;
    case ids::kPaneConnectionTime:
      // While retrying, the down time is worked out afresh from downSince at each call rather than
      // taken from a cached text.
      if (linkState == LinkState::kRetrying)
        controls.SetStatusPane(pane, "Down Time: " + FormatSecondsOfDay(SecondsSince(downSince, clock.Now().SecondsOfDay())));
      else
        controls.SetStatusPane(pane, "Connection Time: " + (elapsedTimeText.empty() ? std::string("-") : elapsedTimeText));
      break;
    case ids::kPaneParameters:
      // TCP shows address:port. A connected serial line running other settings shows those.
      // Otherwise the configured serial parameters are shown.
      if (connectionType == 1) {
        controls.SetStatusPane(pane, Format("%s:%d", ipAddress.c_str(), ipPort));
      } else if (connected == 1 && !lineSettingsInEffect.empty()) {
        controls.SetStatusPane(pane, lineSettingsInEffect);
      } else {
        controls.SetStatusPane(pane, SerialParametersText(serialSpeed, parity, stopBits, handshake));
      }
      break;
    case ids::kPaneMode:
      controls.SetStatusPane(pane, binaryMode == 1 ? "Mode: Binary" : "Mode: ASCII");
      break;
    default:
      break;
  }
}

std::string CKORUDlg::SerialParametersText(int speed, int parityValue, int stopValue,
                                           int handshakeValue) const {
  const char* parityName = parityValue == 1 ? "Odd" : parityValue == 2 ? "Even" : "None";
  // Stop bits 0 gives "1", 1 gives "1,5", and any other value gives "2". Unknown parity or
  // handshake values show as "None".
  const char* stopName = stopValue == 0 ? "1" : stopValue == 1 ? "1,5" : "2";
  const char* controlName = handshakeValue == 1 ? "RTS/CTS" : handshakeValue == 2 ? "XON/XOFF" : "None";
  return Format("%s,%d,Parity=%s,Stop=%s,Ctrl=%s,Read Buf. Length=%d", serialPort.c_str(), speed,
                parityName, stopName, controlName, int(readLength));
}

void CKORUDlg::RecomputeDevicePath() {
  // Only names starting with "COM" and longer than four characters get the device-namespace
  // prefix. "COM10" becomes \\.\COM10, while "COM1" and any other name are used unchanged.
  if (serialPort.rfind("COM", 0) == 0 && serialPort.size() > 4)
    devicePath = "\\\\.\\" + serialPort;
  else
    devicePath = serialPort;
}

// ---- console

void CKORUDlg::AppendToConsole(std::string_view text, Colour colour, bool clear, bool lineFeed) {
  console.Append(text, colour, clear, lineFeed);
}

void CKORUDlg::TimedLine(std::string_view text) {
  // Always stamped with the clock's current second, whatever the timeStamp check box says.
  std::string line = FormatSecondsOfDay(clock.Now().SecondsOfDay());
  line += ';';
  line += text;
  AppendToConsole(line, colours::kHelpGrey, false, true);
}

void CKORUDlg::Notice(const std::string& text, const std::string& caption) {
  if (!unattendedStart) {
    dialogs.MessageBox(text, caption);
    return;
  }
  // One line: a box's second line is its reason.
  std::string line = text;
  // Newlines become spaces, so a multi-line box text becomes one line on stderr and the console.
  for (char& c : line)
    if (c == '\n') c = ' ';
  std::fprintf(stderr, "koru: %s\n", line.c_str());
  if (holdNotices_)
    heldNotices_.push_back(std::move(line));
  else
    TimedLine(line);
}

void CKORUDlg::ReleaseNotices() {
  // The flag is cleared and the list moved out before replaying. A notice raised while replaying
  // therefore goes straight to TimedLine instead of into the list being walked.
  holdNotices_ = false;
  std::vector<std::string> held = std::move(heldNotices_);
  heldNotices_.clear();
  for (const std::string& line : held) TimedLine(line);
}

void CKORUDlg::ClearConsole() { console.Clear(); }

void CKORUDlg::WriteConsoleToFile() {
  FileChoice choice;
  choice.defaultExtension = "txt";
  choice.initialName = "*.txt";
  choice.filter = "Text files (*.txt)|*.txt|All Files (*.*)|*.*||";
  std::optional<std::string> path = dialogs.ChooseSaveFile(choice);
  // A cancelled dialog does nothing. SaveText returns an empty string on success, or an error that
  // is shown in a box.
  if (!path) return;
  std::string error = console.SaveText(*path);
  if (!error.empty()) dialogs.MessageBox(error);
}

// ---- transmit path

void CKORUDlg::EchoSentOrder(std::string_view text, Colour colour) {
  // Refreshes timeOfDayText with the send time first, so the echo carries when the order left and
  // not the last clock tick.
  StampTimeOfDay(clock.Now());
  if (timeStamp == 1) {
    std::string line;
    line.reserve(timeOfDayText.size() + 1 + text.size());
    line.append(timeOfDayText).append(";").append(text);
    AppendToConsole(line, colour, false, true);
  } else {
    AppendToConsole(text, colour, false, true);
  }
}

void CKORUDlg::SendBinaryOrder(std::string_view bytes) {
  if (transport) transport->SendBytes(bytes);
}

void CKORUDlg::SendAsciiOrder(std::string_view text) {
  if (transport) transport->SendBytes(text);
}

bool CKORUDlg::SendOrder(std::string_view echoText, Colour colour, std::string_view bytes) {
  // With no transport the refusal is empty. The order is then echoed, but SendAsciiOrder sends
  // nothing.
  const std::string refusal = transport ? transport->Refusal(bytes.size()) : std::string();
  if (!refusal.empty()) {
    AppendToConsole(Format("Order not sent (%zu bytes): %s", bytes.size(), refusal.c_str()),
                    colours::kHelpGrey, false, true);
    return false;
  }
  EchoSentOrder(echoText, colour);
  SendAsciiOrder(bytes);
  return true;
}

void CKORUDlg::StopAllSending(bool keepRunningScript) {
  if (!keepRunningScript) {
    timers.StopTimer(ids::kTimerScriptResume);
    operationState = 0;  // a paused script would otherwise never resume nor end
  }
  // Every periodic and response timer and the duplication timer are stopped. The slots'
  // configuration controls are then enabled again.
  for (int id : ids::kTimerPeriodic) timers.StopTimer(id);
  for (int id : ids::kTimerResponse) timers.StopTimer(id);
  timers.StopTimer(ids::kTimerDuplication);
  for (PeriodicSlot& p : periodic) {
    p.enabled = 0;
    p.firstPending = 0;
  }
  for (ResponseSlot& r : responses) {
    r.enabled = 0;
    r.pending = 0;
  }
  for (int id : ids::kPeriodicConfig) controls.EnableControl(id, true);
  for (int id : ids::kResponseConfig) controls.EnableControl(id, true);
  WriteControls();
}

// ---- CSV log

void CKORUDlg::OnWriteToFileCheck() {
  ReadControls();
  enterTargetButton = -1;
  if (writeToFile == 1) {
    // The log file name is derived from the current time and placed in the program folder. If
    // opening fails, writeToFile is reset before WriteControls, so the box shows unticked.
    std::string path = Path(CsvLog::FileNameFor(clock.Now()));
    if (csvLog.Open(path)) {
      console.SetTap(&csvLog);
    } else {
      Notice("Unable to open the log file", "QOV Terminal");
      writeToFile = 0;
    }
  } else {
    console.SetTap(nullptr);
    csvLog.Close();
  }
  WriteControls();
}

void CKORUDlg::OnCsvLogFailed(const std::string& path, const std::string& reason) {
  // Runs inside a commit, perhaps from a paint or a decoder: only state changes here.
  console.SetTap(nullptr);
  writeToFile = 0;
  logFailure_ = "Unable to write the log file " + path + ": " + reason + ". Logging stopped.";
  // A zero delay defers the box to the timer handler in the constructor, which runs from the event
  // loop outside the commit.
  timers.StartTimer(ids::kTimerLogFailure, 0);
}

}  // namespace koru
