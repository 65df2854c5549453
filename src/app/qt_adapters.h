#pragma once
// The ports of the terminal logic on Qt: local time, window timers and the UI thread's loop.
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

#include "ports.h"

class QTimer;
class QSocketNotifier;

namespace koru::app {

class QtClock : public Clock {
 public:
  LocalDateTime Now() const override;
};

// One single QTimer per id, restarted by StartTimer; expiries call the handler on the UI thread.
class QtTimers : public Timers {
 public:
  // Shorter periods (0 included) run at this interval instead of spinning the event loop.
  static constexpr int kMinimumPeriodMs = 10;

  QtTimers();
  ~QtTimers() override;
  void SetHandler(std::function<void(int)> handler) { handler_ = std::move(handler); }
  void StartTimer(int id, int periodMs) override;
  void StopTimer(int id) override;
  bool IsRunning(int id) const;
  int Interval(int id) const;

 private:
  QObject owner_;
  std::map<int, QTimer*> timers_;  // children of owner_; stopped, never deleted while in use
  std::function<void(int)> handler_;
};

class QtEventLoop : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  void Post(std::function<void()> fn) override;
  int WatchReadable(int fd, std::function<void()> fn) override;
  int WatchWritable(int fd, std::function<void()> fn) override;
  void Unwatch(int watchId) override;

 private:
  int Watch(int fd, bool writable, std::function<void()> fn);
  QObject* context_;  // lives on the UI thread; queued calls die with it
  std::map<int, QPointer<QSocketNotifier>> notifiers_;
  int nextId_ = 1;
};

}  // namespace koru::app
