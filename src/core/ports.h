#pragma once
// The small interfaces through which the terminal logic reaches the outside world. The Qt
// application implements them with widgets and timers; tests use the fakes in tests/support;
// headless tools use PollEventLoop and SystemClock.
#include <functional>
#include <optional>
#include <string>

namespace koru {

struct LocalDateTime {
  int year = 1970, month = 1, day = 1;  // month 1-12
  int dayOfWeek = 4;                    // 0 = Sunday
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int SecondsOfDay() const { return hour * 3600 + minute * 60 + second; }
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() const = 0;
};

// Window timers: one timer per id; starting a running id restarts it with the new period.
// Expiry runs the session's timer dispatch on the UI thread (the implementation is given the
// callback when it is built).
class Timers {
 public:
  virtual ~Timers() = default;
  virtual void StartTimer(int id, int periodMs) = 0;
  virtual void StopTimer(int id) = 0;
};

// A file choice of the save-file and open-file dialogs. The filter is given in the
// "Name (*.ext)|*.ext|All Files (*.*)|*.*||" form.
struct FileChoice {
  std::string defaultExtension;
  std::string initialName;
  std::string filter;
  std::string initialFolder;  // empty: the current folder
  bool mustExist = false;
};

// A modal dialog's logic: its fields and validation. The window binds a dialog to it by Kind().
class FormModel {
 public:
  virtual ~FormModel() = default;
  virtual const char* Kind() const = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Modal message box with an OK button.
  virtual void MessageBox(const std::string& text, const std::string& caption = {}) = 0;
  virtual std::optional<std::string> ChooseSaveFile(const FileChoice& choice) = 0;
  virtual std::optional<std::string> ChooseOpenFile(const FileChoice& choice) = 0;
  // Runs the modal dialog bound to the form; true when it ended with OK.
  virtual bool RunModal(FormModel& form) = 0;
};

// The main window's place on the screen and the console's font size, as KORU.cfg keeps them.
struct WindowPlacement {
  int x = 0, y = 0, width = 0, height = 0;  // the window's normal (not maximised) frame
  bool maximised = false;
  int consoleFontSize = 0;  // pixels; 0: the default
};

// The main window's controls as the session sees them.
class Controls {
 public:
  virtual ~Controls() = default;
  virtual void ReadControls() = 0;   // control values into the session fields
  virtual void WriteControls() = 0;  // session fields into the controls
  virtual void ShowControl(int id, bool shown) = 0;
  virtual void EnableControl(int id, bool enabled) = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual void SetStatusPane(int pane, const std::string& text) = 0;
  virtual void SetWindowTitle(const std::string& title) = 0;
  // The window's placement; a window without any keeps its own.
  virtual bool ReadWindowPlacement(WindowPlacement&) { return false; }
  virtual void ApplyWindowPlacement(const WindowPlacement&) {}
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs fn on the UI thread; callable from any thread.
  virtual void Post(std::function<void()> fn) = 0;
  // Calls fn on the UI thread whenever fd is readable (or writable). Returns a watch id > 0.
  virtual int WatchReadable(int fd, std::function<void()> fn) = 0;
  virtual int WatchWritable(int fd, std::function<void()> fn) = 0;
  virtual void Unwatch(int watchId) = 0;
};

}  // namespace koru
