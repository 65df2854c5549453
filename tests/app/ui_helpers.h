#pragma once
// Helpers of the UI tests: event processing without sleeping, and answering a modal dialog
// from inside its own event loop.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace koru::app::test {

// Processes the queued events until pred() holds; the window system's events of the offscreen
// platform are already queued, so a bounded number of passes is enough.
inline bool ProcessUntil(const std::function<bool()>& pred, int passes = 200) {
  for (int i = 0; i < passes && !pred(); ++i) QApplication::processEvents(QEventLoop::AllEvents);
  return pred();
}

// Runs fn with the modal widget once the modal loop that the next call starts is running.
inline void WhenModal(std::function<void(QWidget*)> fn) {
  QTimer::singleShot(0, [fn = std::move(fn)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) modal = QApplication::activePopupWidget();
    fn(modal);
  });
}

}  // namespace koru::app::test
