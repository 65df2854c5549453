#pragma once
// What the subsystems reach of the session beyond its fields: four small interfaces that
// CKORUDlg implements. A subsystem is handed those it uses, next to the field groups it
// touches, so that its header shows both.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "colour.h"
#include "decode_context.h"

namespace koru {

// The tables a subsystem plugs its handlers into.
class SessionTables {
 public:
  using Handler = std::function<void()>;
  using TimerHandler = std::function<void(int timerId)>;
  using FrameConsumer = std::function<void(const std::string& frame)>;

  virtual ~SessionTables() = default;
  // A command or control notification; a later registration replaces the earlier one.
  virtual void RegisterCommand(int id, Handler handler) = 0;
  // The expiry of a timer started through the Timers port.
  virtual void RegisterTimer(int id, TimerHandler handler) = 0;
  // The frames of reader mode 1..12 while Analyze is on.
  virtual void SetConsumer(int readerMode, FrameConsumer consumer) = 0;
};

// The window as the session keeps it: the controls in step with the fields, and the console.
class SessionWindow {
 public:
  virtual ~SessionWindow() = default;
  // Control values into the session's fields.
  virtual void ReadControls() = 0;
  // The session's fields into the controls, the mode pane included.
  virtual void WriteControls() = 0;
  virtual void UpdateStatusPane(int pane) = 0;
  // The one way text reaches the console (and the CSV log).
  virtual void AppendToConsole(std::string_view text, Colour colour, bool clear, bool lineFeed) = 0;
  // A grey line that begins with the local time.
  virtual void TimedLine(std::string_view text) = 0;
};

// The transmit path: the echo and the bytes on the session's transport.
class OrderPath {
 public:
  virtual ~OrderPath() = default;
  virtual void EchoSentOrder(std::string_view text, Colour colour) = 0;
  virtual void SendAsciiOrder(std::string_view text) = 0;
  // Echo, then send; an order the link cannot take is neither echoed nor sent, a grey line
  // says so instead. False when refused.
  virtual bool SendOrder(std::string_view echoText, Colour colour, std::string_view bytes) = 0;
  // Every sending timer stopped, every periodic and response slot switched off.
  virtual void StopAllSending(bool keepRunningScript = false) = 0;
};

// What a decoder may see of the session, as it is when the frame arrives.
class DecodeSource {
 public:
  virtual ~DecodeSource() = default;
  virtual DecodeContext DecodeContextNow() const = 0;
};

}  // namespace koru
