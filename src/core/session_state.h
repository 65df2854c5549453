#pragma once
// The session's field groups and slot types. CKORUDlg inherits the groups; a subsystem is
// handed a reference to the groups it reads or writes, and names no other field of them.
#include <cstdint>
#include <string>
#include <string_view>

#include "line_end.h"
#include "link_state.h"
#include "reader_mode.h"
#include "receive_path.h"
#include "status.h"

namespace koru {

inline constexpr const char* kDefaultIpAddress = "192.168.1.100";

struct PeriodicSlot {
  bool enabled = false;
  bool binary = false;
  std::string data;
  int periodMs = 1000;
  int initialDelayMs = 0;
  bool firstPending = false;  // the timer runs with the initial delay
  bool boxOpen = false;       // its error message box is open
};

struct ResponseSlot {
  bool enabled = false;
  bool pending = false;
  int delayMs = 0;
  bool binary = false;
  std::string pattern;
  std::string response;
  bool boxOpen = false;
};

// The open link, as the transmit path sees it (installed by the connection layer).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void SendBytes(std::string_view bytes) = 0;
  // Whether an order of that many bytes can be taken now; a failure says why not (the queue
  // is full, the link is down).
  virtual Status Refusal(size_t /*bytes*/) const { return {}; }
};

// The terminal's link and file settings (KORU.cfg's [CONNECTION] and its neighbours).
struct TerminalSettings {
  std::string serialPort = "COM1";
  int serialSpeed = 9600;
  int parity = 0;
  int stopBits = 0;
  int handshake = 0;  // HandshakeMode
  uint8_t readLength = 12;
  LinkKind connectionType = LinkKind::kSerial;
  std::string ipAddress = kDefaultIpAddress;
  int ipPort = 10001;
  bool setRts = false, setDtr = false;
  bool autoReconnect = false;  // a link lost without the operator is retried every second
  LineEnd lineEnd = LineEnd::kNone;  // added to the operator's ASCII orders
  std::string devicePath;
  std::string scriptFolder, scriptFileName;

  // devicePath from serialPort.
  void RecomputeDevicePath();
  // Pane 2's text of a serial line (on serialPort, with readLength).
  std::string SerialParametersText(int speed, int parity, int stopBits, int handshake) const;
};

// The check boxes of the window and the reader mode.
struct DisplayToggles {
  bool connected = false;
  bool timeStamp = false;
  bool binaryMode = false;
  bool readerModeFraming = false;  // "Reader Mode": bracket framing
  bool analyze = false;
  bool addLineFeed = false;
  bool writeToFile = false;
  int readerMode = kOrbx;  // 1..12

  // The display options of the check boxes and the reader mode, as they are now.
  DisplayOptions DisplayOptionsOf() const {
    DisplayOptions o;
    o.framing = readerModeFraming;
    o.binary = binaryMode;
    o.analyze = analyze;
    o.timeStamp = timeStamp;
    o.lineFeed = addLineFeed;
    o.readerMode = readerMode;
    return o;
  }
};

// Where the link stands, as the status bar shows it.
struct LinkStatus {
  LinkState linkState = LinkState::kClosed;
  std::string lineSettingsInEffect;  // pane 2 while the line runs with other settings
  // The connection clock runs while the link is up or retried.
  int connectionStart = 0;  // second of day the link came up (or was restored)
  int downSince = 0;        // second of day the link went down, while it is retried
  std::string elapsedTimeText;
};

}  // namespace koru
