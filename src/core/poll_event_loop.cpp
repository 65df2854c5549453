#include "poll_event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

namespace koru {

PollEventLoop::PollEventLoop() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
}

PollEventLoop::~PollEventLoop() {
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void PollEventLoop::Wake() {
  char c = 1;
  if (wakeWrite_ >= 0) (void)!::write(wakeWrite_, &c, 1);
}

void PollEventLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  Wake();
}

int PollEventLoop::WatchReadable(int fd, std::function<void()> fn) {
  int id = nextWatch_++;
  watches_[id] = Watch{fd, false, std::move(fn)};
  watchesChanged_ = true;
  return id;
}

int PollEventLoop::WatchWritable(int fd, std::function<void()> fn) {
  int id = nextWatch_++;
  watches_[id] = Watch{fd, true, std::move(fn)};
  watchesChanged_ = true;
  return id;
}

void PollEventLoop::Unwatch(int watchId) {
  if (watches_.erase(watchId)) watchesChanged_ = true;
}

void PollEventLoop::StartTimer(int id, int periodMs) {
  timers_[id] = Timer{periodMs, std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs)};
}

void PollEventLoop::StopTimer(int id) { timers_.erase(id); }

void PollEventLoop::DrainPosted() {
  char buf[256];
  while (wakeRead_ >= 0 && ::read(wakeRead_, buf, sizeof buf) > 0) {
  }
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work.swap(posted_);
  }
  for (auto& fn : work) fn();
}

void PollEventLoop::RunOnce(int maxWaitMs) {
  auto now = std::chrono::steady_clock::now();
  int wait = maxWaitMs;
  for (auto& [id, t] : timers_) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
    if (ms < 0) ms = 0;
    if (ms < wait) wait = int(ms);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!posted_.empty()) wait = 0;
  }

  if (watchesChanged_) {
    fds_.clear();
    fdIds_.clear();
    fds_.push_back({wakeRead_, POLLIN, 0});
    fdIds_.push_back(0);
    for (auto& [id, w] : watches_) {
      fds_.push_back({w.fd, short(w.writable ? POLLOUT : POLLIN), 0});
      fdIds_.push_back(id);
    }
    watchesChanged_ = false;
  }
  // Callbacks may change the watches: this round works on its own copy of the results.
  std::vector<pollfd> fds = fds_;
  const std::vector<int> ids = fdIds_;
  int n = ::poll(fds.data(), fds.size(), wait);
  if (n < 0 && errno != EINTR) return;

  DrainPosted();
  for (size_t i = 1; i < fds.size() && n > 0; ++i) {
    if (!fds[i].revents) continue;
    --n;
    auto it = watches_.find(ids[i]);
    if (it == watches_.end()) continue;  // removed by an earlier callback of this round
    auto fn = it->second.fn;
    fn();
  }

  now = std::chrono::steady_clock::now();
  std::vector<int> due;
  for (auto& [id, t] : timers_)
    if (t.due <= now) due.push_back(id);
  for (int id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end() || it->second.due > now) continue;
    it->second.due = now + std::chrono::milliseconds(std::max(1, it->second.periodMs));
    if (timerHandler_) timerHandler_(id);
  }
}

void PollEventLoop::RunFor(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    RunOnce(int(left));
  }
}

bool PollEventLoop::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return pred();
    RunOnce(int(std::min<long long>(left, 20)));
  }
  return true;
}

void PollEventLoop::Run() {
  quit_ = false;
  while (!quit_) {
    const auto start = std::chrono::steady_clock::now();
    RunOnce(1000);
    // Only a round that did not wait for its poll is followed by a pause.
    if (roundInterval_.count() > 0 && !quit_) std::this_thread::sleep_until(start + roundInterval_);
  }
}

LocalDateTime LocalDateTimeOf(int64_t epochSeconds, int millisecond) {
  const time_t secs = time_t(epochSeconds);
  tm local{};
  localtime_r(&secs, &local);
  LocalDateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.dayOfWeek = local.tm_wday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.millisecond = millisecond;
  return t;
}

LocalDateTime SystemClock::Now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalDateTimeOf(ts.tv_sec, int(ts.tv_nsec / 1000000));
}

}  // namespace koru
