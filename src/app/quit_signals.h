#pragma once
// SIGTERM and SIGINT end the program as closing its window does: the handler only wakes the
// event loop, which then runs the given steps (the window closed, the loop left), so that the
// destructors close the link and the log as usual.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace koru::app {

class QuitSignals : public QObject {
 public:
  // Catches the signals at once, before the application object exists: a signal is kept until an
  // instance is there to act on it. The constructor calls it too.
  static void Install();
  // One instance at a time, after the application object exists.
  explicit QuitSignals(std::function<void(int signal)> onSignal);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  std::function<void(int)> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace koru::app
