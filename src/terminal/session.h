#pragma once
// CKORUDlg: the terminal session. It holds the state the subsystems share, owns the console, the
// receive pipeline, the settings store and the CSV log, and dispatches commands and timers to
// the handlers that the subsystems register. It never includes a subsystem above the core:
// they plug in through the command, timer and consumer tables, the transport and the hooks.
// Each subsystem is built on a view of the session (references to the field groups of
// session_state.h and fields it touches, and the interfaces of session_ports.h it calls), so it
// reaches nothing else.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colour.h"
#include "console.h"
#include "csv_log.h"
#include "decode_context.h"
#include "ini_store.h"
#include "line_end.h"
#include "link_state.h"
#include "log_keeper.h"
#include "ports.h"
#include "reader_mode.h"
#include "receive_path.h"
#include "serial_record.h"
#include "session_ports.h"
#include "session_state.h"
#include "tag_reading.h"

namespace koru {

inline constexpr const char* kProductTitle = "KORU - QOV Terminal";

// The settings a demo replaces with its throw-away link and display mode. Save Config keeps the
// file's own value of each one the operator has not changed since.
struct DemoSettings {
  LinkKind connectionType = LinkKind::kSerial;
  std::string ipAddress;
  int ipPort = 0;
  int readerMode = 0;
  bool analyze = false, readerModeFraming = false, binaryMode = false;
};

struct Ports {
  Clock& clock;
  Timers& timers;
  Dialogs& dialogs;
  Controls& controls;
};

class CKORUDlg final : public TerminalSettings,
                       public DisplayToggles,
                       public LinkStatus,
                       public SessionTables,
                       public SessionWindow,
                       public OrderPath,
                       public DecodeSource,
                       private ReceiveDelivery,
                       private LogKeeperEvents {
 public:

  CKORUDlg(Ports ports, std::string programFolder, std::string version);
  // Commits and closes the CSV log while the rest of the session is still whole.
  ~CKORUDlg();
  CKORUDlg(const CKORUDlg&) = delete;
  CKORUDlg& operator=(const CKORUDlg&) = delete;

  // ---- ports
  Clock& clock;
  Timers& timers;
  Dialogs& dialogs;
  Controls& controls;

  // ---- 4-6. send texts and slots
  std::array<std::string, 4> binarySend, asciiSend;
  std::array<PeriodicSlot, 4> periodic;
  std::array<ResponseSlot, 4> responses;

  // ---- console and receive side
  ConsoleModel console;
  ReceivePath receivePath{*this};  // its timeOfDay is the connection clock's text
  ListenerSettings listener;

  // ---- operation state: 0 idle, 1 script running
  int operationState = 0;

  // ---- 12. CSV log
  CsvLog csvLog;

  // ---- 14. specific configuration
  float luxDivisionFactor = 0.53f;
  int specificConfigSequence = 0;  // Alt+K, Alt+O, Alt+U opens the specific configuration
  std::string commitValue = "00";  // KVR "Register Changes" commit value, KORU.cfg2

  // ---- 15. field-analysis model text (edit 1069)
  std::string analysisModelText;

  // ---- 16-18.
  int enterTargetButton = -1;
  bool initialising = true;
  CIniEx settingsStore;
  std::string settingsPath;
  bool settingsFileMissing = false;
  // A start nobody may be watching (the command line asked for a connection, a log, a
  // screenshot or the demo): what would be a box at start is a timed grey line instead.
  bool unattendedStart = false;
  // Set by a demo: the values it replaced and the values it set (see DemoSettings).
  std::optional<DemoSettings> demoReplaced, demoSet;
  std::string windowTitle;
  std::string programFolder;

  // Where the decoders hand their tag readings (the Tags panel); none: they only print.
  TagReadingSink* tagReadings = nullptr;

  // ---- tables
  void RegisterCommand(int id, Handler handler) override;
  void RegisterTimer(int id, TimerHandler handler) override;
  void SetConsumer(int readerMode, FrameConsumer consumer) override;
  // Runs the handler of a command or control notification; false when none is registered.
  bool Command(int id);
  bool HasCommand(int id) const { return commands_.count(id) != 0; }
  // Timer dispatch: the owner of the id.
  void OnTimer(int id);

  // ---- hooks that upper subsystems install
  std::function<void()> checkAutomaticResponses;  // before each delivery
  std::function<void(int slot)> startPeriodicSlot;  // slot 0..3, on connection
  std::vector<std::function<void()>> onConnectionOpened;
  Transport* transport = nullptr;

  // ---- session core
  // Initialisation steps that need no window (title, settings, specific configuration, ...).
  void OnInitDialog();
  void ReadControls() override { controls.ReadControls(); }
  // Also refreshes the mode pane: it follows the Binary Mode check box whatever changed it.
  void WriteControls() override;
  void SelectReaderMode(std::string_view comboText);
  void ShowReaderModeHelp(int mode);
  void OnTimeStampCheck();
  void OnAddLineFeedCheck();
  void OnBinaryModeCheck();
  void OnReaderModeCheck();
  void OnAnalyzeCheck();
  void OnEditFocus(int editId);  // a send edit gained the focus
  void UpdateClock();            // timer 108
  void UpdateStatusPane(int pane) override;
  // "KORU - QOV Terminal v<version>".
  std::string BuildWindowTitle() const;

  // ---- console (Part of the core)
  void AppendToConsole(std::string_view text, Colour colour, bool clear, bool lineFeed) override;
  // A grey line that begins with the local time, whatever TimeStamp says: link events, so that
  // an outage can be dated in the console and the log.
  void TimedLine(std::string_view text) override;
  // Tells the operator something that needs no answer: a box, or during an unattended start a
  // timed grey line for each of its lines (and one line on standard error). While notices are held they wait for ReleaseNotices,
  // so that they also reach a log the start opens.
  void Notice(const std::string& text, const std::string& caption = {});
  void HoldNotices() { holdNotices_ = true; }
  void ReleaseNotices();
  // Says in the title and the status line that the device is simulated.
  void ShowDemo(std::string_view device);
  void ClearConsole();
  void WriteConsoleToFile();

  // ---- receive side
  // Bytes read now or at `readAt`, through the receive path with the display options as they
  // are (a test, the reception test; the link goes through receivePath itself).
  void Receive(std::string_view bytes, const LocalDateTime* readAt = nullptr,
               ReceivePath::Source source = ReceivePath::Source::kSerialRecords);
  // A TCP read (at most 1024 bytes), now; nothing while disconnected.
  void ReceiveSocketRead(std::string_view bytes) { Receive(bytes, nullptr, ReceivePath::Source::kSocketReads); }
  // What a decoder may see of the session, as it is now.
  DecodeContext DecodeContextNow() const override;

  // ---- transmit path (the link is behind `transport`)
  void EchoSentOrder(std::string_view text, Colour colour) override;
  void SendBinaryOrder(std::string_view bytes);
  void SendAsciiOrder(std::string_view text) override;
  // Echo, then SendAsciiOrder; an order the link cannot take is neither echoed nor sent, a
  // grey line says so instead. False when refused.
  bool SendOrder(std::string_view echoText, Colour colour, std::string_view bytes) override;
  // Stops every sending timer and switches every periodic and automatic-response slot off.
  // A paused script ends with it (operationState back to 0) unless keepRunningScript: the
  // script commands pass true, so that a paused script keeps running and the new one is
  // refused instead of leaving a run that never resumes.
  void StopAllSending(bool keepRunningScript = false) override;

  // ---- settings
  void LoadSettings();
  void ReadWindowKeys();
  void SaveSettings();

  // ---- CSV log (check box 1073)
  void OnWriteToFileCheck();
  void ReportCsvLogEvents();  // timer 1074
  void RetryCsvLog();         // timer 1075

  // ---- specific configuration
  void LoadSpecificConfig();
  void SpecificConfigStep(int step);  // 1, 2 or 3
  void EditSpecificConfig();

 private:
  void ApplyMissingFileValues();
  void ReadSettingsKeys();
  void ApplyAnalysisSetting(const std::string& value);
  std::string Path(std::string_view fileName) const;
  void NoticeLines(std::string_view text);
  std::string version;

  // ReceiveDelivery: the console, or the reader mode's consumer.
  void BeforeFrame() override;
  void Decode(const std::string& frame) override;
  void Print(std::string_view line, bool lineFeed) override;
  void EndPass() override { console.Commit(); }
  // LogKeeperEvents: what befell the log inside a commit. Suspended for lack of room: the box
  // stays ticked and the log is tried again every LogKeeper::kRetryMs; closed: the box is
  // released. The operator is told from the event loop (timed grey lines; a box when the log
  // closed).
  void OnLogSuspended(const std::string& path, const Status& why) override;
  void OnLogClosed(const std::string& path, const Status& why) override;
  void OnLogRecreated(const std::string& path) override;
  void OnLogResumed(const std::string& path, uint64_t lostLines) override;
  // Every log event is reported from the loop, not from inside the commit.
  void ReportLogSoon();
  LogKeeper logKeeper_{console, csvLog, csvLog, clock, *this};
  std::string logFailure_;   // the box still to show about a failed log write
  bool holdNotices_ = false;
  std::vector<std::string> heldNotices_;
  std::vector<std::string> logNotices_;  // grey lines still to show about the log
  std::string logSuspendedNotice_;       // the stop line of a suspended log, still to show
  std::unordered_map<int, Handler> commands_;
  std::unordered_map<int, TimerHandler> timerHandlers_;
  std::array<FrameConsumer, 13> consumers_;
};

}  // namespace koru
