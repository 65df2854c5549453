/*
 * Wraps one epoll set whose events carry a Handler pointer, so Wait hands each ready descriptor
 * straight to its handler; one wait takes at most 256 events.
 */
#include "poller.h"

#include <unistd.h>

namespace koru::sim {

Poller::Poller() : fd_(epoll_create1(EPOLL_CLOEXEC)), events_(256) {}

Poller::~Poller() {
  if (fd_ >= 0) close(fd_);
}

void Poller::Watch(int fd, uint32_t events, Handler* handler, bool alreadyWatched) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = handler;
  epoll_ctl(fd_, alreadyWatched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
}

void Poller::Forget(int fd) { epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr); }

int Poller::Wait(int timeoutMs, const sigset_t& mask) {
  // The mask applies only during the wait, so a signal blocked elsewhere can still interrupt it.
  const int n = epoll_pwait(fd_, events_.data(), static_cast<int>(events_.size()), timeoutMs, &mask);
  for (int i = 0; i < n; ++i) {
    static_cast<Handler*>(events_[static_cast<size_t>(i)].data.ptr)->OnReady(events_[static_cast<size_t>(i)].events);
  }
  return n;
}

}  // namespace koru::sim
