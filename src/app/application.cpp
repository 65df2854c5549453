#include "application.h"

#include <clocale>

namespace koru::app {

Application::Application(Dialogs& dialogs, std::string programFolder, bool unattended,
                         const std::vector<std::string>& startNotices)
    : window_(dialogs), terminal_(Ports{clock_, timers_, dialogs, window_}, loop_, std::move(programFolder)) {
  // QApplication set the C library's locale from the environment; numbers the program parses
  // or prints take the C form ("0.53") whatever the operator's language.
  std::setlocale(LC_NUMERIC, "C");
  timers_.SetHandler([this](int id) { terminal_.session.OnTimer(id); });
  CKORUDlg& session = terminal_.session;
  session.unattendedStart = unattended;
  if (unattended) session.HoldNotices();
  for (const std::string& notice : startNotices) session.Notice(notice);
  window_.Attach(&terminal_.session);
  terminal_.session.OnInitDialog();
  window_.RestoreTagsPanel();
  window_.LayoutControls();
}

Application::~Application() {
  timers_.SetHandler(nullptr);
  window_.Attach(nullptr);
}

}  // namespace koru::app
