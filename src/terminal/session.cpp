/*
 * Holds the terminal window's session state. The constructor registers timer and command handlers
 * in tables that Command and OnTimer dispatch by id, and OnInitDialog loads the settings and sets
 * the first pane texts. Check-box handlers read the controls, act on the new values, then write
 * them back; UpdateStatusPane rebuilds each pane's text from the session's fields. Receive
 * refreshes the display options and hands the bytes to the receive path; Decode passes a frame to
 * the consumer registered for the current reader mode. Orders are checked with the transport's
 * Refusal, echoed, then sent. CSV log callbacks only record notices and start a zero-delay timer;
 * ReportCsvLogEvents later shows them.
 */
#include "session.h"

#include <cstdio>
#include <filesystem>

#include "ids.h"
#include "text.h"
#include "trace.h"

namespace koru {

namespace {
// Appended one entry at a time in help grey, each with a line feed, so the embedded newlines add
// blank or extra lines.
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
// Printed the same way as the KVR help when the ZOLT mode is chosen.
constexpr const char* kZoltHelp[] = {
    "-------------------------------------------",
    "ZOLT Tag list\n",
    "Alt+L --> Get received tag list",
    "          format: (power/occurrences)ID",
    "-------------------------------------------",
};
}  // namespace

// Trailing slashes are dropped from the folder, but a lone "/" is kept: "/opt/koru//" becomes
// "/opt/koru".
CKORUDlg::CKORUDlg(Ports ports, std::string folder, std::string ver)
    : clock(ports.clock),
      timers(ports.timers),
      dialogs(ports.dialogs),
      controls(ports.controls),
      programFolder(std::move(folder)),
      version(std::move(ver)) {
  while (programFolder.size() > 1 && programFolder.back() == '/') programFolder.pop_back();

  // The connection clock ticks into UpdateClock; the two log timers report log events and retry a
  // suspended log.
  RegisterTimer(ids::kTimerConnectionClock, [this](int) { UpdateClock(); });
  RegisterTimer(ids::kTimerLogFailure, [this](int) { ReportCsvLogEvents(); });
  RegisterTimer(ids::kTimerLogRetry, [this](int) { RetryCsvLog(); });
  RegisterCommand(ids::kTimeStamp, [this] { OnTimeStampCheck(); });
  RegisterCommand(ids::kAddLineFeed, [this] { OnAddLineFeedCheck(); });
  RegisterCommand(ids::kBinaryMode, [this] { OnBinaryModeCheck(); });
  RegisterCommand(ids::kReaderModeFraming, [this] { OnReaderModeCheck(); });
  RegisterCommand(ids::kAnalyze, [this] { OnAnalyzeCheck(); });
  RegisterCommand(ids::kSaveConfig, [this] { SaveSettings(); });
  RegisterCommand(ids::kWriteToFile, [this] { OnWriteToFileCheck(); });
  RegisterCommand(ids::kCmdClear, [this] { ClearConsole(); });
  RegisterCommand(ids::kCmdWriteToFile, [this] { WriteConsoleToFile(); });
  // Each of the three sequence steps has two command ids, and both ids run the same step.
  for (int i = 0; i < 2; ++i) {
    RegisterCommand(ids::kCmdSequence1[i], [this] { SpecificConfigStep(1); });
    RegisterCommand(ids::kCmdSequence2[i], [this] { SpecificConfigStep(2); });
    RegisterCommand(ids::kCmdSequence3[i], [this] { SpecificConfigStep(3); });
  }
}

// The tap is removed before the log closes, so nothing the console commits afterwards reaches the
// closed log.
CKORUDlg::~CKORUDlg() {
  csvLog.onEvent = nullptr;  // no box at the end: the failure is only traced
  console.SetTap(nullptr);
  csvLog.Close();
}

// An empty folder gives the bare file name. Otherwise exactly one slash joins the two, so "/data"
// and "a.csv" give "/data/a.csv".
std::string CKORUDlg::Path(std::string_view fileName) const {
  std::string p = programFolder;
  if (!p.empty() && p.back() != '/') p += '/';
  p += fileName;
  return p;
}

// ---- tables

void CKORUDlg::RegisterCommand(int id, Handler handler) { commands_[id] = std::move(handler); }
// A second registration under the same id replaces the first.
void CKORUDlg::RegisterTimer(int id, TimerHandler handler) { timerHandlers_[id] = std::move(handler); }
void CKORUDlg::SetConsumer(int mode, FrameConsumer consumer) {
  // Modes outside 1 to 12 are ignored, which is the same range Decode checks.
  if (mode >= 1 && mode <= 12) consumers_[size_t(mode)] = std::move(consumer);
}

// Returns false only when no handler is registered for the id.
bool CKORUDlg::Command(int id) {
  auto it = commands_.find(id);
  if (it == commands_.end()) return false;
  Handler handler = it->second;  // a handler may register commands
  handler();
  return true;
}

void CKORUDlg::OnTimer(int id) {
  auto it = timerHandlers_.find(id);
  if (it == timerHandlers_.end()) return;
  // Copied for the same reason as in Command: the handler may change the table.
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
  // The flag stays set while the settings are loaded and the controls are written, and is cleared
  // at the end.
  initialising = true;
  windowTitle = BuildWindowTitle();
  controls.SetWindowTitle(windowTitle);
  controls.SetStatusPane(0, "Status: disconnected");
  controls.SetStatusPane(1, "Connection Time: -");
  controls.SetStatusPane(2, "-");
  controls.SetStatusPane(3, "Mode: ASCII");
  controls.SetStatusPane(ids::kPaneDemo, "");
  LoadSettings();
  LoadSpecificConfig();
  // No automatic response is left waiting from before.
  for (ResponseSlot& r : responses) r.pending = 0;
  WriteControls();  // the reader-mode list shows ReaderMode
  controls.ShowControl(ids::kModelEdit, false);
  operationState = 0;
  specificConfigSequence = 0;
  // 162 characters per line with framing on and 64 otherwise; the framing check box later switches
  // between 58 and 64.
  console.lineLimit = readerModeFraming == 1 ? 162 : 64;
  initialising = false;
}

// ---- reader modes and display check boxes

void CKORUDlg::SelectReaderMode(std::string_view comboText) {
  // A name that maps to 0 keeps the previous mode. In either case binary mode is reset to 0 and
  // framing to 1. ZOLT then turns binary mode back on, and ZOLT and KVR each print their help.
  ReadControls();
  controls.ShowControl(ids::kModelEdit, false);
  if (int mode = ReaderModeFromName(comboText)) {
    readerMode = mode;
    if (mode == kCustom) controls.ShowControl(ids::kModelEdit, true);
  }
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
  // Framing sets both the listener's frame mode and the console's line limit, so the two never
  // disagree.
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
  // Only with Analyze ticked can a reader mode be chosen, and the model edit shows only for the
  // custom mode.
  if (analyze == 1) {
    controls.EnableControl(ids::kReaderModeCombo, true);
    if (readerMode == kCustom) controls.ShowControl(ids::kModelEdit, true);
  } else {
    controls.EnableControl(ids::kReaderModeCombo, false);
  }
  WriteControls();
}

// Focus in one of the four binary or ASCII edits makes Enter target that edit's send button. Focus
// in any other edit keeps the previous target.
void CKORUDlg::OnEditFocus(int editId) {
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
  // Wraps across midnight: since 86390 and now 10 give -86380, and 86399 - (86379 % 86400) = 20
  // seconds.
  if (elapsed < 0) elapsed = 86399 - ((-elapsed - 1) % 86400);
  return elapsed;
}
}  // namespace

void CKORUDlg::UpdateClock() {
  int now = clock.Now().SecondsOfDay();
  receivePath.timeOfDay = FormatSecondsOfDay(now);
  // While the link is retried the pane counts the outage; the connection's time restarts with
  // the restore.
  if (linkState != LinkState::kRetrying) elapsedTimeText = FormatSecondsOfDay(SecondsSince(connectionStart, now));
  UpdateStatusPane(ids::kPaneConnectionTime);
}

// Also refreshes the mode pane, since binary mode may have changed.
void CKORUDlg::WriteControls() {
  controls.WriteControls();
  UpdateStatusPane(ids::kPaneMode);
}

void CKORUDlg::UpdateStatusPane(int pane) {
  switch (pane) {
    case ids::kPaneStatus:
      // The connected flag comes first: an unticked box reads Disconnected, whatever the link
      // state.
      controls.SetStatusPane(pane, connected != 1                         ? "Status: Disconnected"
                                   : linkState == LinkState::kConnecting ? "Status: Connecting\x85"
                                   : linkState == LinkState::kRetrying   ? "Status: Reconnecting"
                                                                         : "Status: Connected");
      break;
    case ids::kPaneConnectionTime:
      // While retrying, the pane shows the time since downSince, with the same wrap past midnight.
      if (linkState == LinkState::kRetrying)
        controls.SetStatusPane(pane, "Down Time: " + FormatSecondsOfDay(SecondsSince(downSince, clock.Now().SecondsOfDay())));
      else
        controls.SetStatusPane(pane, "Connection Time: " + (elapsedTimeText.empty() ? std::string("-") : elapsedTimeText));
      break;
    case ids::kPaneParameters:
      // TCP shows address:port. A serial link shows the driver's line settings only while
      // connected and known, and otherwise the configured ones.
      if (connectionType == LinkKind::kTcp) {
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

std::string TerminalSettings::SerialParametersText(int speed, int parityValue, int stopValue,
                                                   int handshakeValue) const {
  // For example, port COM3, speed 9600, parity 2, stop 0, handshake 1 and read length 64 give
  // "COM3,9600,Parity=Even,Stop=1,Ctrl=RTS/CTS,Read Buf. Length=64".
  const char* parityName = parityValue == 1 ? "Odd" : parityValue == 2 ? "Even" : "None";
  const char* stopName = stopValue == 0 ? "1" : stopValue == 1 ? "1,5" : "2";
  const char* controlName = handshakeValue == 1 ? "RTS/CTS" : handshakeValue == 2 ? "XON/XOFF" : "None";
  return Format("%s,%d,Parity=%s,Stop=%s,Ctrl=%s,Read Buf. Length=%d", serialPort.c_str(), speed,
                parityName, stopName, controlName, int(readLength));
}

void TerminalSettings::RecomputeDevicePath() {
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
  // The line is the time of day, a semicolon, then the text.
  std::string line = FormatSecondsOfDay(clock.Now().SecondsOfDay());
  line += ';';
  line += text;
  AppendToConsole(line, colours::kHelpGrey, false, true);
}

// Outside an unattended start the text goes to a box. Otherwise it goes to standard error, and to
// the console as well, or is held until ReleaseNotices.
void CKORUDlg::Notice(const std::string& text, const std::string& caption) {
  if (!unattendedStart) {
    dialogs.MessageBox(text, caption);
    return;
  }
  // One line on standard error; on the console a timed line for each of the box's lines, so
  // that a long reason does not push the first words out of the window.
  std::string line = text;
  for (char& c : line)
    if (c == '\n') c = ' ';
  std::fprintf(stderr, "koru: %s\n", line.c_str());
  if (holdNotices_)
    heldNotices_.push_back(text);
  else
    NoticeLines(text);
}

void CKORUDlg::NoticeLines(std::string_view text) {
  // Each newline-separated piece gets its own timed line. A trailing newline yields a final empty
  // line, and empty text yields one empty line.
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    TimedLine(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void CKORUDlg::ReleaseNotices() {
  holdNotices_ = false;
  std::vector<std::string> held = std::move(heldNotices_);
  // A moved-from vector has an unspecified state, so it is cleared explicitly before notices are
  // held again.
  heldNotices_.clear();
  for (const std::string& text : held) NoticeLines(text);
}

void CKORUDlg::ShowDemo(std::string_view device) {
  const std::string what = "simulated " + std::string(device) + " reader";
  // For device "X" the title becomes the normal title followed by " - demo, simulated X reader".
  windowTitle = BuildWindowTitle() + " - demo, " + what;
  controls.SetWindowTitle(windowTitle);
  controls.SetStatusPane(ids::kPaneDemo, "Demo: " + what);
}

void CKORUDlg::ClearConsole() { console.Clear(); }

void CKORUDlg::WriteConsoleToFile() {
  FileChoice choice;
  choice.defaultExtension = "txt";
  choice.initialName = "*.txt";
  choice.filter = "Text files (*.txt)|*.txt|All Files (*.*)|*.*||";
  std::optional<std::string> path = dialogs.ChooseSaveFile(choice);
  // A cancelled dialog writes nothing.
  if (!path) return;
  const Status saved = console.SaveText(*path);
  if (!saved) dialogs.MessageBox(saved.Reason());
}

// ---- receive side

DecodeContext CKORUDlg::DecodeContextNow() const {
  return MakeDecodeContext(DisplayOptionsOf(), receivePath.timeOfDay, luxDivisionFactor, tagReadings);
}

void CKORUDlg::Receive(std::string_view bytes, const LocalDateTime* readAt, ReceivePath::Source source) {
  // Socket reads that arrive after the Connect box is unticked are dropped; bytes from other
  // sources are still decoded.
  if (source == ReceivePath::Source::kSocketReads && !connected) return;
  receivePath.SetOptions(DisplayOptionsOf());
  // Without a read time, the bytes are stamped with the current clock.
  receivePath.Receive(bytes, readAt ? *readAt : clock.Now(), source);
}

void CKORUDlg::BeforeFrame() {
  if (checkAutomaticResponses) checkAutomaticResponses();
  // A response or the previous frame's decoder may have changed a check box or the mode.
  receivePath.SetOptions(DisplayOptionsOf());
}

void CKORUDlg::Decode(const std::string& frame) {
  // A mode outside 1 to 12, or one with no consumer, leaves the frame undecoded.
  if (readerMode >= 1 && readerMode <= 12 && consumers_[size_t(readerMode)])
    consumers_[size_t(readerMode)](frame);
}

void CKORUDlg::Print(std::string_view line, bool lineFeed) {
  AppendToConsole(line, colours::kReceivedGrey, false, lineFeed);
}

// ---- transmit path

void CKORUDlg::EchoSentOrder(std::string_view text, Colour colour) {
  // Stamping updates timeOfDay, which is the prefix used just below.
  receivePath.Stamp(clock.Now());
  if (timeStamp == 1) {
    std::string line;
    line.reserve(receivePath.timeOfDay.size() + 1 + text.size());
    line.append(receivePath.timeOfDay).append(";").append(text);
    AppendToConsole(line, colour, false, true);
  } else {
    AppendToConsole(text, colour, false, true);
  }
}

void CKORUDlg::SendBinaryOrder(std::string_view bytes) {
  // Without a transport nothing is sent, and nothing is printed.
  if (transport) transport->SendBytes(bytes);
}

void CKORUDlg::SendAsciiOrder(std::string_view text) {
  if (transport) transport->SendBytes(text);
}

bool CKORUDlg::SendOrder(std::string_view echoText, Colour colour, std::string_view bytes) {
  // The order is echoed and sent only once the transport accepts its size. Otherwise one grey line
  // gives the byte count and the reason.
  const Status taken = transport ? transport->Refusal(bytes.size()) : Status();
  if (!taken.Ok()) {
    AppendToConsole(Format("Order not sent (%zu bytes): %s", bytes.size(), taken.Reason().c_str()),
                    colours::kHelpGrey, false, true);
    return false;
  }
  EchoSentOrder(echoText, colour);
  // SendAsciiOrder passes the bytes through unchanged, so it serves binary orders too.
  SendAsciiOrder(bytes);
  return true;
}

// Unlike a lost link under retry, this also clears every slot's enabled flag and re-enables the
// slots' configuration controls.
void CKORUDlg::StopAllSending(bool keepRunningScript) {
  if (!keepRunningScript) {
    timers.StopTimer(ids::kTimerScriptResume);
    operationState = 0;  // a paused script would otherwise never resume nor end
  }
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

namespace {
// The log's file as the operator finds it, whatever folder the program was given.
std::string FullPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  // If the absolute path cannot be formed, the path is used as given.
  return ec ? path : full.lexically_normal().string();
}
}  // namespace

void CKORUDlg::OnWriteToFileCheck() {
  ReadControls();
  enterTargetButton = -1;
  // Ticking or unticking starts the log afresh or ends it, so a pending retry and its notice no
  // longer apply.
  timers.StopTimer(ids::kTimerLogRetry);
  logSuspendedNotice_.clear();
  if (writeToFile == 1) {
    // The file name comes from the current time and sits in the program folder.
    const std::string path = FullPath(Path(CsvLog::FileNameFor(clock.Now())));
    const Status opened = csvLog.Open(path);
    if (opened) {
      // Said before the log starts: the file need not name itself.
      AppendToConsole("Logging to " + path, colours::kHelpGrey, false, true);
      console.SetTap(&csvLog);
    } else {
      Notice("Unable to open the log file " + path + ": " + opened.Reason(), "QOV Terminal");
      // A failed open unticks the box again, and WriteControls below shows that.
      writeToFile = 0;
    }
  } else {
    console.SetTap(nullptr);
    csvLog.Close();
  }
  WriteControls();
}

// Runs inside a commit, perhaps from a paint or a decoder: only state changes here.
void CKORUDlg::OnLogSuspended(const std::string& path, const Status& why) {
  // The notice is shown later, only if the log is still suspended when it is reported.
  logSuspendedNotice_ = Format("%s;Logging to %s stopped: %s; trying again every %d s",
                               FormatSecondsOfDay(clock.Now().SecondsOfDay()).c_str(), path.c_str(),
                               why.Reason().c_str(), LogKeeper::kRetryMs / 1000);
  // Retried every kRetryMs until RetryCsvLog or OnLogResumed finds the log writing again.
  timers.StartTimer(ids::kTimerLogRetry, LogKeeper::kRetryMs);
  ReportLogSoon();
}

// A closed log is final: the tap, the box and the retry all stop, and a message box follows.
void CKORUDlg::OnLogClosed(const std::string& path, const Status& why) {
  console.SetTap(nullptr);
  writeToFile = 0;
  timers.StopTimer(ids::kTimerLogRetry);
  logSuspendedNotice_.clear();
  logNotices_.push_back(FormatSecondsOfDay(clock.Now().SecondsOfDay()) + ";Logging to " + path +
                        " stopped: " + why.Reason());
  logFailure_ = "Unable to write the log file " + path + ": " + why.Reason() + ". Logging stopped.";
  ReportLogSoon();
}

void CKORUDlg::OnLogRecreated(const std::string& path) {
  logNotices_.push_back(FormatSecondsOfDay(clock.Now().SecondsOfDay()) + ";The log file " + path +
                        " was removed: logging goes on in a new file of that name");
  ReportLogSoon();
}

// A zero-delay timer moves the reporting out of the commit that raised the event.
void CKORUDlg::ReportLogSoon() { timers.StartTimer(ids::kTimerLogFailure, 0); }

void CKORUDlg::ReportCsvLogEvents() {
  timers.StopTimer(ids::kTimerLogFailure);
  // Each field is taken and then cleared, so an event raised while reporting is kept for the next
  // report.
  std::vector<std::string> notices = std::move(logNotices_);
  logNotices_.clear();
  std::string suspended = std::move(logSuspendedNotice_);
  logSuspendedNotice_.clear();
  std::string box = std::move(logFailure_);
  logFailure_.clear();
  for (const std::string& line : notices) AppendToConsole(line, colours::kHelpGrey, false, true);
  // Kept out of the log, which could not take it: the count of lines not logged stays true.
  if (!suspended.empty() && csvLog.Suspended()) logKeeper_.ShowOutsideLog(suspended);
  WriteControls();
  // The box comes last, after the console lines and the controls are up to date.
  if (!box.empty()) dialogs.MessageBox(box, "QOV Terminal");
}

void CKORUDlg::RetryCsvLog() {
  // Once the log is no longer suspended the timer stops, but Retry still runs this once.
  if (!csvLog.Suspended()) timers.StopTimer(ids::kTimerLogRetry);
  logKeeper_.Retry();
}

void CKORUDlg::OnLogResumed(const std::string&, uint64_t) {
  // Writing has resumed, so neither the retry nor the suspended notice is needed.
  timers.StopTimer(ids::kTimerLogRetry);
  logSuspendedNotice_.clear();
  WriteControls();
}

}  // namespace koru
