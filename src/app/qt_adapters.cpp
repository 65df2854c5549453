/*
 * Adapts the clock, timer and event-loop ports to Qt. QtClock copies the current local date and
 * time field by field into a LocalDateTime. QtTimers keeps one QTimer per id, created on the first
 * StartTimer and reused afterwards, and each expiry calls the handler with that id. QtEventLoop
 * queues closures on its context object and gives each socket watch an id, which Unwatch uses to
 * disable the notifier and delete it later.
 */
#include "qt_adapters.h"

#include <QDateTime>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace koru::app {

LocalDateTime QtClock::Now() const {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  LocalDateTime r;
  r.year = d.year();
  r.month = d.month();
  r.day = d.day();
  // Sunday's 7 becomes 0 and Monday to Saturday keep 1 to 6, so the weekday runs 0 to 6 with
  // Sunday first.
  r.dayOfWeek = d.dayOfWeek() % 7;  // Qt: Monday 1 ... Sunday 7
  r.hour = t.hour();
  r.minute = t.minute();
  r.second = t.second();
  r.millisecond = t.msec();
  return r;
}

QtTimers::QtTimers() = default;

QtTimers::~QtTimers() {
  for (auto& [id, timer] : timers_) timer->stop();
}

void QtTimers::StartTimer(int id, int periodMs) {
  // operator[] inserts a null pointer for a new id; the check below fills it, so a second
  // StartTimer restarts the same timer with the new period instead of adding another.
  QTimer*& timer = timers_[id];
  if (!timer) {
    timer = new QTimer(&owner_);
    timer->setTimerType(Qt::PreciseTimer);
    // handler_ is read at each expiry, so SetHandler may come before or after StartTimer; while it
    // is empty, expiries are dropped.
    QObject::connect(timer, &QTimer::timeout, &owner_, [this, id] {
      if (handler_) handler_(id);
    });
  }
  // A period of 0 or 5 ms runs at 10 ms.
  timer->start(std::max(periodMs, kMinimumPeriodMs));
}

void QtTimers::StopTimer(int id) {
  auto it = timers_.find(id);
  if (it != timers_.end()) it->second->stop();
}

bool QtTimers::IsRunning(int id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->isActive();
}

int QtTimers::Interval(int id) const {
  auto it = timers_.find(id);
  // -1 for an unknown id or a stopped timer.
  return it == timers_.end() || !it->second->isActive() ? -1 : it->second->interval();
}

QtEventLoop::QtEventLoop() : context_(new QObject) {}

QtEventLoop::~QtEventLoop() {
  // data() is null for a notifier already destroyed, and deleting null does nothing.
  for (auto& [id, n] : notifiers_) delete n.data();
  delete context_;
}

void QtEventLoop::Post(std::function<void()> fn) {
  // Queued, so fn runs later from the event loop of context_'s thread and never inside Post, even
  // when Post is called on that thread.
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

int QtEventLoop::WatchReadable(int fd, std::function<void()> fn) {
  return Watch(fd, false, std::move(fn));
}

int QtEventLoop::WatchWritable(int fd, std::function<void()> fn) {
  return Watch(fd, true, std::move(fn));
}

int QtEventLoop::Watch(int fd, bool writable, std::function<void()> fn) {
  auto* n = new QSocketNotifier(fd, writable ? QSocketNotifier::Write : QSocketNotifier::Read);
  // With context_ as the connection's context, the callbacks stop once context_ is deleted.
  QObject::connect(n, &QSocketNotifier::activated, context_, [fn = std::move(fn)] { fn(); });
  // Ids start at 1 and are never reused within one instance.
  int id = nextId_++;
  notifiers_[id] = n;
  return id;
}

void QtEventLoop::Unwatch(int watchId) {
  auto it = notifiers_.find(watchId);
  if (it == notifiers_.end()) return;
  if (QSocketNotifier* n = it->second.data()) {
    // The caller may be inside this notifier's own signal and closes the descriptor next.
    n->setEnabled(false);
    // Deleting the notifier at once would destroy the object whose signal may still be running;
    // deleteLater waits for the event loop.
    n->deleteLater();
  }
  notifiers_.erase(it);
}

}  // namespace koru::app
