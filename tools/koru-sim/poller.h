#pragma once
// One epoll set for every device of the process: the cost of a wait does not grow with the
// number of idle devices, as it would with poll().
#include <signal.h>
#include <sys/epoll.h>

#include <cstdint>
#include <string>
#include <vector>

namespace koru::sim {

class Poller {
 public:
  // A receiver of readiness; registered with each descriptor.
  class Handler {
   public:
    virtual void OnReady(uint32_t events) = 0;

   protected:
    ~Handler() = default;
  };

  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool Ok() const { return fd_ >= 0; }
  // Adds the descriptor, or changes its events when it is already watched.
  void Watch(int fd, uint32_t events, Handler* handler, bool alreadyWatched);
  void Forget(int fd);
  // Waits up to `timeoutMs` (-1: no limit) with `mask` as the signal mask, then calls the
  // handlers of the ready descriptors. -1 with errno set on failure (EINTR: a signal).
  int Wait(int timeoutMs, const sigset_t& mask);

 private:
  int fd_;
  std::vector<epoll_event> events_;
};

}  // namespace koru::sim
