/*
 * Runs a single-threaded loop over one epoll set. Watches are kept by id and grouped per
 * descriptor, and Register gives epoll the union of each descriptor's interests whenever a watch
 * comes or goes. Other threads hand work in through Post, which queues it under the mutex and
 * writes a byte to a non-blocking pipe watched in the same set. Each RunOnce waits until the
 * nearest timer, then runs posted work, then ready descriptor callbacks, then expired timers.
 */
#include "poll_event_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>

namespace koru {

PollEventLoop::PollEventLoop() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  int fds[2];
  // If pipe2 fails, both ends stay -1, and a Post made during a blocked wait does not end it. The
  // next round still runs that work, because a non-empty queue makes its wait zero.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeRead_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeRead_, &ev);
  }
}

PollEventLoop::~PollEventLoop() {
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
  if (epoll_ >= 0) ::close(epoll_);
}

void PollEventLoop::Wake() {
  char c = 1;
  // A failed write is ignored. Any unread byte already keeps the read end readable until
  // DrainPosted empties it.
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
  // Ids count up from 1, so the returned id is above 0. Several watches may share one descriptor.
  int id = nextWatch_++;
  watches_[id] = Watch{fd, false, std::move(fn)};
  fds_[fd].watches.emplace_back(id, false);
  Register(fd);
  return id;
}

int PollEventLoop::WatchWritable(int fd, std::function<void()> fn) {
  int id = nextWatch_++;
  watches_[id] = Watch{fd, true, std::move(fn)};
  fds_[fd].watches.emplace_back(id, true);
  Register(fd);
  return id;
}

void PollEventLoop::Unwatch(int watchId) {
  auto it = watches_.find(watchId);
  if (it == watches_.end()) return;
  const int fd = it->second.fd;
  watches_.erase(it);
  auto f = fds_.find(fd);
  if (f == fds_.end()) return;
  auto& list = f->second.watches;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& w) { return w.first == watchId; }), list.end());
  // Other watches remain, so Register narrows the mask to their needs, for example dropping
  // EPOLLOUT once the last writable watch goes.
  if (!list.empty()) {
    Register(fd);
    return;
  }
  if (f->second.alwaysReady)
    alwaysReady_.erase(std::remove(alwaysReady_.begin(), alwaysReady_.end(), fd), alwaysReady_.end());
  else
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly when the owner closed it first
  fds_.erase(f);
}

void PollEventLoop::Register(int fd) {
  FdWatches& f = fds_[fd];
  if (f.alwaysReady) return;
  epoll_event ev{};
  for (const auto& [id, writable] : f.watches) ev.events |= writable ? EPOLLOUT : EPOLLIN;
  ev.data.fd = fd;
  // Told again each time, MOD before ADD: the descriptor may have been closed and its number
  // reused since it was first added, which took it out of the set.
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0) return;
  if (errno == ENOENT && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0) return;
  // A regular file (EPERM) is always ready to poll(), and poll() reports a bad descriptor:
  // either way its watches are called every round.
  f.alwaysReady = true;
  alwaysReady_.push_back(fd);
}

void PollEventLoop::CallReady(int fd, uint32_t events, std::vector<int>& due) const {
  auto f = fds_.find(fd);
  if (f == fds_.end()) return;
  // An error or hang-up calls every watch on the descriptor, readable or writable alike.
  const bool trouble = events & (EPOLLERR | EPOLLHUP);
  for (const auto& [id, writable] : f->second.watches)
    if (trouble || (events & (writable ? EPOLLOUT : EPOLLIN))) due.push_back(id);
}

void PollEventLoop::StartTimer(int id, int periodMs) {
  timers_[id] = Timer{periodMs, std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs)};
}

void PollEventLoop::StopTimer(int id) { timers_.erase(id); }

void PollEventLoop::DrainPosted() {
  char buf[256];
  // The pipe is emptied before the queue is swapped, so a Post that lands after the swap leaves a
  // byte that wakes the next round.
  while (wakeRead_ >= 0 && ::read(wakeRead_, buf, sizeof buf) > 0) {
  }
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work.swap(posted_);
  }
  // This work runs outside the lock, so a callback may Post again; that new work runs in the next
  // round.
  for (auto& fn : work) fn();
}

void PollEventLoop::RunOnce(int maxWaitMs) {
  auto now = std::chrono::steady_clock::now();
  // The wait is cut to the nearest timer. For example, maxWaitMs 1000 with a timer due in 250 ms
  // waits 250 ms, and an overdue timer makes the wait 0.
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

  if (!alwaysReady_.empty()) wait = 0;
  // There is one slot per watched descriptor plus one for the wake pipe.
  ready_.resize(fds_.size() + 1);
  int n = ::epoll_wait(epoll_, ready_.data(), int(ready_.size()), wait);
  // An interrupted wait still runs posted work, always-ready watches and timers.
  if (n < 0 && errno != EINTR) return;

  DrainPosted();
  // Callbacks may change the watches: the ones this round calls are taken first, and each is
  // skipped if an earlier callback removed it.
  std::vector<int> called;
  for (int i = 0; i < n; ++i)
    if (ready_[size_t(i)].data.fd != wakeRead_) CallReady(ready_[size_t(i)].data.fd, ready_[size_t(i)].events, called);
  for (int fd : alwaysReady_) CallReady(fd, EPOLLIN | EPOLLOUT, called);
  for (int id : called) {
    auto it = watches_.find(id);
    if (it == watches_.end()) continue;
    // The callback is copied before the call, so it stays alive even if it unwatches itself.
    auto fn = it->second.fn;
    fn();
  }

  now = std::chrono::steady_clock::now();
  std::vector<int> due;
  for (auto& [id, t] : timers_)
    if (t.due <= now) due.push_back(id);
  for (int id : due) {
    auto it = timers_.find(id);
    // A timer is checked again here because a handler run earlier in this loop may have stopped or
    // restarted it.
    if (it == timers_.end() || it->second.due > now) continue;
    // The next due time is counted from now, so missed periods are not caught up, and a period
    // under 1 ms counts as 1.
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
    // Each round waits at most 20 ms, so pred is checked again even when nothing arrives.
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
  // The result follows the process's local time zone. tm's years since 1900 and zero-based month
  // are shifted to calendar values.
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
  // Nanoseconds are truncated, so 999999999 ns gives 999 ms.
  return LocalDateTimeOf(ts.tv_sec, int(ts.tv_nsec / 1000000));
}

}  // namespace koru
