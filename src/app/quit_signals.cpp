/*
 * Turns SIGTERM and SIGINT into calls on the Qt event loop through a pipe. The handler writes the
 * signal number as one byte into a non-blocking pipe, and a notifier on the read end passes each
 * byte to the callback. Install does nothing while the pipe is open; the destructor restores
 * default handling and closes the pipe, so a later Install starts afresh.
 */
#include "quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace koru::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
int wakePipe[2] = {-1, -1};

// Async-signal-safe: one byte naming the signal; a full pipe already holds a wake-up.
void OnSignal(int signal) {
  // errno is restored so the interrupted code never sees write's error.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void QuitSignals::Install() {
  if (wakePipe[0] >= 0) return;
  // On failure no handler is installed.
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume.
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) sigaction(s, &action, nullptr);
}

QuitSignals::QuitSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  Install();
  if (wakePipe[0] < 0) return;
  notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    // The non-blocking read drains every queued byte, so several signals in one wake-up each reach
    // onSignal_.
    while (::read(wakePipe[0], &byte, 1) == 1) {
      if (onSignal_) onSignal_(byte);
    }
  });
}

QuitSignals::~QuitSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Default handling returns before the pipe closes, so a late signal cannot write into a closed
  // descriptor.
  for (int s : kSignals) sigaction(s, &action, nullptr);
  delete notifier_;
  notifier_ = nullptr;
  for (int& fd : wakePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace koru::app
