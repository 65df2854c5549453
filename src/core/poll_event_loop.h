#pragma once
// A headless UI thread: watched descriptors, posted callbacks and real-time timers. Tools and
// tests use it where the window uses Qt's event loop.
//
// The descriptors are kept in an epoll set, changed only when a watch comes or goes: a gateway
// of hundreds of readers then pays per round for what is ready, not for every descriptor.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <sys/epoll.h>

#include <unordered_map>
#include <vector>

#include "ports.h"

namespace koru {

class PollEventLoop : public EventLoop, public Timers {
 public:
  PollEventLoop();
  ~PollEventLoop() override;

  void Post(std::function<void()> fn) override;
  int WatchReadable(int fd, std::function<void()> fn) override;
  int WatchWritable(int fd, std::function<void()> fn) override;
  void Unwatch(int watchId) override;

  // Timers: expiries call the handler given here.
  void SetTimerHandler(std::function<void(int)> handler) { timerHandler_ = std::move(handler); }
  void StartTimer(int id, int periodMs) override;
  void StopTimer(int id) override;

  // Runs one round: waits at most maxWaitMs for something to do, then does it.
  void RunOnce(int maxWaitMs);
  void RunFor(std::chrono::milliseconds duration);
  // Runs until pred() is true or the time-out passes; returns pred().
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  void Quit() { quit_ = true; }
  void Run();  // until Quit()
  // Run() starts a round at most this often: a busy loop then takes what arrived on many
  // descriptors in one wake-up instead of one wake-up per arrival, for at most this much delay.
  void SetRoundInterval(std::chrono::milliseconds interval) { roundInterval_ = interval; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Watch {
    int fd;
    bool writable;
    std::function<void()> fn;
  };
  struct Timer {
    int periodMs;
    TimePoint due;
  };
  // What the epoll set holds for one descriptor: the union of its watches.
  struct FdWatches {
    std::vector<std::pair<int, bool>> watches;  // id, writable
    bool alwaysReady = false;  // refused by epoll (a regular file): called every round, as poll() would
  };
  void Wake();
  void DrainPosted();
  void Register(int fd);
  void CallReady(int fd, uint32_t events, std::vector<int>& due) const;

  int wakeRead_ = -1, wakeWrite_ = -1;
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
  std::map<int, Watch> watches_;
  int nextWatch_ = 1;
  int epoll_ = -1;
  std::unordered_map<int, FdWatches> fds_;
  std::vector<int> alwaysReady_;
  std::vector<epoll_event> ready_;
  std::chrono::milliseconds roundInterval_{0};
  std::map<int, Timer> timers_;
  std::function<void(int)> timerHandler_;
  bool quit_ = false;
};

class SystemClock : public Clock {
 public:
  LocalDateTime Now() const override;
};

// The local date and time of a moment given as seconds since the epoch and milliseconds.
LocalDateTime LocalDateTimeOf(int64_t epochSeconds, int millisecond);

}  // namespace koru
