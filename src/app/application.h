#pragma once
// The desktop application put together: the Qt ports, the main window and the terminal (the
// session with every subsystem). The window comes first because the session is built with it
// as its Controls; the session is initialised once everything is attached.
#include <string>

#include "main_window.h"
#include "qt_adapters.h"
#include "terminal.h"

namespace koru::app {

class Application {
 public:
  // dialogs must outlive the application. A demo run starts without the notice of a missing
  // KORU.cfg: the demo does not need the file.
  Application(Dialogs& dialogs, std::string programFolder, bool demo = false);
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
