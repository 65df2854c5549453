#pragma once
// The desktop application put together: the Qt ports, the main window and the terminal (the
// session with every subsystem). The window comes first because the session is built with it
// as its Controls; the session is initialised once everything is attached.
#include <string>
#include <vector>

#include "main_window.h"
#include "qt_adapters.h"
#include "terminal.h"

namespace koru::app {

class Application {
 public:
  // dialogs must outlive the application. An unattended start (the command line asks for a
  // connection, a log, a screenshot or the demo) shows no box: what it would say waits, with the
  // notices given here, for ApplyStartOptions to print it as timed grey lines.
  Application(Dialogs& dialogs, std::string programFolder, bool unattended = false,
              const std::vector<std::string>& startNotices = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  MainWindow& Window() { return window_; }
  Terminal& Term() { return terminal_; }
  CKORUDlg& Session() { return terminal_.session; }
  QtTimers& Timers() { return timers_; }
  QtEventLoop& Loop() { return loop_; }

 private:
  QtClock clock_;
  QtTimers timers_;
  QtEventLoop loop_;
  MainWindow window_;
  Terminal terminal_;
};

}  // namespace koru::app
