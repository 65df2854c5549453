#include "application.h"

namespace koru::app {

Application::Application(Dialogs& dialogs, std::string programFolder, bool demo)
    : window_(dialogs), terminal_(Ports{clock_, timers_, dialogs, window_}, loop_, std::move(programFolder)) {
  timers_.SetHandler([this](int id) { terminal_.session.OnTimer(id); });
  terminal_.session.quietMissingSettings = demo;
  window_.Attach(&terminal_.session);
  terminal_.session.OnInitDialog();
  window_.LayoutControls();
}

Application::~Application() {
  timers_.SetHandler(nullptr);
  window_.Attach(nullptr);
}

}  // namespace koru::app
