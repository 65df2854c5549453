#pragma once
// CKORUDlg: the terminal session. It holds the state every Part shares, owns the console, the
// receive pipeline, the settings store and the CSV log, and dispatches commands and timers to
// the handlers that the subsystems register. It never includes a subsystem above the core:
// they plug in through the command, timer and consumer tables, the transport and the hooks.
#include <array>
#include <atomic>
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
#include "ini_store.h"
#include "line_end.h"
#include "link_state.h"
#include "ports.h"
#include "reader_mode.h"
#include "receive_buffer.h"
#include "tag_reading.h"

namespace koru {

inline constexpr const char* kDefaultIpAddress = "192.168.1.100";
inline constexpr const char* kProductTitle = "KORU - QOV Terminal";

// The settings a demo replaces with its throw-away link and display mode. Save Config keeps the
// file's own value of each one the operator has not changed since.
struct DemoSettings {
  int connectionType = 0;
  std::string ipAddress;
  int ipPort = 0;
  int readerMode = 0, analyze = 0, readerModeFraming = 0, binaryMode = 0;
};

struct PeriodicSlot {
  int enabled = 0;
  int binary = 0;
  std::string data;
  int periodMs = 1000;
  int initialDelayMs = 0;
  int firstPending = 0;  // the timer runs with the initial delay
  int boxOpen = 0;       // its error message box is open
};

struct ResponseSlot {
  int enabled = 0;
  int pending = 0;
  int delayMs = 0;
  int binary = 0;
  std::string pattern;
  std::string response;
  int boxOpen = 0;
};

// Settings the serial listener thread reads at every byte while the UI thread may change them.
struct ListenerSettings {
  std::atomic<int> frameMode{1};
  std::atomic<int> parenthesisFrames{0};
  std::atomic<uint8_t> readChunkLength{12};
};

// A piece of received serial data, cut by the listener thread and handed to the UI thread.
struct SerialDataRecord {
  std::string text;     // the received characters
  LocalDateTime time;   // local time when the record was completed
  std::string bytes;    // the received bytes: a chunk, or the whole frame in frame mode
};

// The open link, as the transmit path sees it (installed by the connection layer).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void SendBytes(std::string_view bytes) = 0;
  // Why an order of that many bytes cannot be taken now (the queue is full, the link is
  // down); empty when it can.
  virtual std::string Refusal(size_t /*bytes*/) const { return {}; }
};

struct Ports {
  Clock& clock;
  Timers& timers;
  Dialogs& dialogs;
  Controls& controls;
};

class CKORUDlg {
 public:
  using Handler = std::function<void()>;
  using TimerHandler = std::function<void(int timerId)>;
  using FrameConsumer = std::function<void(const std::string& frame)>;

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

  // ---- 1. settings (TerminalSettings)
  std::string serialPort = "COM1";
  int serialSpeed = 9600;
  int parity = 0;
  int stopBits = 0;
  int handshake = 0;  // HandshakeMode
  uint8_t readLength = 12;
  int connectionType = 0;  // 1 TCP, 0 serial
  std::string ipAddress = kDefaultIpAddress;
  int ipPort = 10001;
  int setRts = 0, setDtr = 0;
  int autoReconnect = 0;  // a link lost without the operator is retried every second
  LineEnd lineEnd = LineEnd::kNone;  // added to the operator's ASCII orders
  std::string devicePath;
  std::string scriptFolder, scriptFileName;

  // ---- 2. display toggles (checks)
  int connected = 0;
  int timeStamp = 0;
  int binaryMode = 0;
  int readerModeFraming = 0;  // "Reader Mode": bracket framing
  int analyze = 0;
  int addLineFeed = 0;
  int writeToFile = 0;

  // ---- 3. reader mode, 1..12
  int readerMode = kOrbx;

  // ---- 4-6. send texts and slots
  std::array<std::string, 4> binarySend, asciiSend;
  std::array<PeriodicSlot, 4> periodic;
  std::array<ResponseSlot, 4> responses;

  // ---- 7-8. console and receive side
  ConsoleModel console;
  ReceiveBuffer receiveBuffer;

  // ---- 9. listener settings
  ListenerSettings listener;

  // ---- link state beyond the Connect check box
  LinkState linkState = LinkState::kClosed;
  std::string lineSettingsInEffect;    // pane 2 while the line runs with other settings

  // ---- 10. connection clock: it runs while the link is up or retried
  int connectionStart = 0;  // second of day the link came up (or was restored)
  int downSince = 0;        // second of day the link went down, while it is retried
  std::string timeOfDayText, elapsedTimeText;

  // ---- 11. operation state: 0 idle, 1 script running
  int operationState = 0;

  // ---- 12. CSV log
  CsvLog csvLog;

  // ---- 13. reader maintenance flags (the tables live in the reader subsystem)
  bool kvrReadInProgress = false;
  bool kvrWriteInProgress = false;

  // ---- 14. specific configuration
  float luxDivisionFactor = 0.53f;
  int specificConfigSequence = 0;
  std::string commitValue = "00";  // KVR "Register Changes" commit value, KORU.cfg2

  // ---- 15. field-analysis model text (edit 1069)
  std::string analysisModelText;

  // ---- 16-18.
  int enterTargetButton = -1;
  int initialising = 1;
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
  std::string version;

  // Reception test: last accepted data and Binary choice.
  std::string lastTestData;
  int lastTestBinary = 0;

  // Where the decoders hand their tag readings (the Tags panel); none: they only print.
  TagReadingSink* tagReadings = nullptr;

  // ---- tables
  void RegisterCommand(int id, Handler handler);
  void RegisterTimer(int id, TimerHandler handler);
  void SetConsumer(int readerMode, FrameConsumer consumer);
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
  void ReadControls() { controls.ReadControls(); }
  // Also refreshes the mode pane: it follows the Binary Mode check box whatever changed it.
  void WriteControls();
  void SelectReaderMode(std::string_view comboText);
  void ShowReaderModeHelp(int mode);
  void OnTimeStampCheck();
  void OnAddLineFeedCheck();
  void OnBinaryModeCheck();
  void OnReaderModeCheck();
  void OnAnalyzeCheck();
  void OnEditFocus(int editId);  // a send edit gained the focus
  void UpdateClock();            // timer 108
  void UpdateStatusPane(int pane);
  void RecomputeDevicePath();
  // "KORU - QOV Terminal v<version>".
  std::string BuildWindowTitle() const;

  // ---- console (Part of the core)
  void AppendToConsole(std::string_view text, Colour colour, bool clear, bool lineFeed);
  // A grey line that begins with the local time, whatever TimeStamp says: link events, so that
  // an outage can be dated in the console and the log.
  void TimedLine(std::string_view text);
  // Tells the operator something that needs no answer: a box, or during an unattended start a
  // timed grey line (and standard error). While notices are held they wait for ReleaseNotices,
  // so that they also reach a log the start opens.
  void Notice(const std::string& text, const std::string& caption = {});
  void HoldNotices() { holdNotices_ = true; }
  void ReleaseNotices();
  void ClearConsole();
  void WriteConsoleToFile();

  // ---- receive pipeline
  // A record of the serial listener: text (frame or chunk) and the bytes received; readAt is
  // when the listener read it (absent: now).
  void OnSerialData(std::string_view text, std::string_view bytes, const LocalDateTime* readAt = nullptr);
  // A batch of records, in the order they were cut, processed in one pass.
  void OnSerialRecords(const std::vector<SerialDataRecord>& records);
  // Bytes read from the socket (at most 1024 per call).
  void OnSocketData(std::string_view bytes);
  void ProcessReceivedData();
  void Deliver(const std::string& text);
  // Received data is stamped with the time it was read and sent orders with the time they are
  // sent, not with the connection clock's last tick (which a flood may starve): TimeOfDayText
  // follows once a connection has started the clock (before that it stays empty).
  void StampTimeOfDay(const LocalDateTime& at);

  // The end of each pipeline pass commits the CSV log. A caller that runs the pipeline over
  // many records at once holds a ReceiveBatch: the log is committed once, when it ends.
  class ReceiveBatch {
   public:
    explicit ReceiveBatch(CKORUDlg& session) : session_(session) { ++session_.batchDepth_; }
    ~ReceiveBatch() {
      if (--session_.batchDepth_ == 0) session_.console.Commit();
    }
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

   private:
    CKORUDlg& session_;
  };

  // ---- transmit path (the link is behind `transport`)
  void EchoSentOrder(std::string_view text, Colour colour);
  void SendBinaryOrder(std::string_view bytes);
  void SendAsciiOrder(std::string_view text);
  // Echo, then SendAsciiOrder; an order the link cannot take is neither echoed nor sent, a
  // grey line says so instead. False when refused.
  bool SendOrder(std::string_view echoText, Colour colour, std::string_view bytes);
  // Pane 2's text of a serial line.
  std::string SerialParametersText(int speed, int parity, int stopBits, int handshake) const;
  // Stops every sending timer and switches every periodic and automatic-response slot off.
  // A paused script ends with it (operationState back to 0) unless keepRunningScript: the
  // script commands pass true, so that a paused script keeps running and the new one is
  // refused instead of leaving a run that never resumes.
  void StopAllSending(bool keepRunningScript = false);

  // ---- settings
  void LoadSettings();
  void ReadWindowKeys();
  void SaveSettings();

  // ---- CSV log (check box 1073)
  static constexpr int kLogRetryMs = 5000;
  void OnWriteToFileCheck();
  // What befell the log inside a commit. Suspended for lack of room: the box stays ticked and
  // the log is tried again every kLogRetryMs; closed: the box is released. The operator is
  // told from the event loop (timed grey lines; a box when the log closed).
  void OnCsvLogEvent(CsvLog::Event event, const std::string& path, const Status& why);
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

  bool processing_ = false;  // ProcessReceivedData is running (a modal box may re-enter it)
  int batchDepth_ = 0;       // ReceiveBatch scopes open
  int stampedSecond_ = -1;   // the second of day TimeOfDayText was last stamped with ...
  std::string stampedText_;  // ... and the text it got
  // Shows a grey line on the console that the CSV log does not take (it speaks of the log).
  void ShowOutsideLog(const std::string& line);
  std::string logFailure_;   // the box still to show about a failed log write
  bool holdNotices_ = false;
  std::vector<std::string> heldNotices_;
  std::vector<std::string> logNotices_;  // grey lines still to show about the log
  std::string logSuspendedNotice_;       // the stop line of a suspended log, still to show
  std::string logStoppedAt_, logStopReason_;  // when and why the suspended log stopped
  std::unordered_map<int, Handler> commands_;
  std::unordered_map<int, TimerHandler> timerHandlers_;
  std::array<FrameConsumer, 13> consumers_;
};

}  // namespace koru
