#include "resolver.h"

#include <netdb.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace koru {

struct HostLookup::Job {
  EventLoop* loop;
  std::string host;
  int port;
  std::function<void(Resolution)> done;  // the loop's thread only
  std::mutex mutex;                      // between a worker's post and a cancel
  bool cancelled = false;
};

namespace {

using Job = HostLookup::Job;

// The lookups waiting and the threads that run them. Never destroyed: at exit a thread may
// still wait on a name server, and nothing should wait for it.
class ResolverPool {
 public:
  static ResolverPool& Get() {
    static ResolverPool* pool = new ResolverPool;
    return *pool;
  }

  // False when no thread can run it.
  bool Add(const std::shared_ptr<Job>& job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
    if (idle_ == 0 && threads_ < kResolverThreads) {
      try {
        std::thread([this] { Work(); }).detach();
        ++threads_;
      } catch (const std::system_error&) {
        if (threads_ == 0) {
          queue_.pop_back();
          return false;
        }
      }
    }
    wake_.notify_one();
    return true;
  }

  // A cancelled lookup leaves the queue at once: the queue holds at most one per link.
  void Remove(const Job* job) {
    std::lock_guard lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [job](const auto& j) { return j.get() == job; }),
                 queue_.end());
  }

 private:
  void Work() {
    pthread_setname_np(pthread_self(), "koru-resolve");
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Resolution answer = ResolveNow(job->host, job->port);
      {
        // Under the job's lock: a cancel made meanwhile on the loop's thread is seen here, and
        // the loop is not posted to once its owner has let the lookup go.
        std::lock_guard hold(job->mutex);
        if (!job->cancelled) {
          job->loop->Post([job, answer = std::move(answer)]() mutable {
            {
              std::lock_guard again(job->mutex);
              if (job->cancelled) return;
              job->cancelled = true;  // answered: nothing more to cancel
            }
            auto done = std::move(job->done);
            done(std::move(answer));
          });
        }
      }
      job.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  int threads_ = 0, idle_ = 0;
};

}  // namespace

std::string LookupReason(int gaiError) {
  switch (gaiError) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "no such host";
    case EAI_AGAIN:
      return "temporary failure in name resolution";
    default:
      return LowerFirst(gai_strerror(gaiError));
  }
}

Resolution ResolveNow(const std::string& host, int port, bool numericOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  Resolution r;
  if (rc != 0) {
    const int error = rc == EAI_SYSTEM ? errno : rc == EAI_MEMORY ? ENOMEM : 0;
    r.status = Status::Failure(host + ": " + (rc == EAI_SYSTEM ? LowerFirst(std::strerror(error)) : LookupReason(rc)), error);
    return r;
  }
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress s;
    std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
    s.length = a->ai_addrlen;
    r.addresses.push_back(s);
  }
  ::freeaddrinfo(list);
  if (r.addresses.empty()) r.status = Status::Failure(host + ": " + LookupReason(EAI_NONAME));
  return r;
}

HostLookup::HostLookup(EventLoop& loop, const std::string& host, int port, std::function<void(Resolution)> done)
    : job_(std::make_shared<Job>()) {
  job_->loop = &loop;
  job_->host = host;
  job_->port = port;
  job_->done = std::move(done);
  if (!ResolverPool::Get().Add(job_)) {
    // No thread to be had: the answer says so, from the loop like any other.
    loop.Post([job = job_] {
      {
        std::lock_guard hold(job->mutex);
        if (job->cancelled) return;
        job->cancelled = true;
      }
      auto done = std::move(job->done);
      done({Status::Failure(job->host + ": no thread for the name lookup", EAGAIN), {}});
    });
  }
}

HostLookup::~HostLookup() {
  {
    std::lock_guard hold(job_->mutex);
    job_->cancelled = true;
  }
  ResolverPool::Get().Remove(job_.get());
  job_->done = nullptr;
}

}  // namespace koru
