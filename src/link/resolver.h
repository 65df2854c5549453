#pragma once
// Host names resolved off the event loop's thread. getaddrinfo may wait seconds for a name
// server: a few threads of the process do the lookups, one at a time each, and post each answer
// back to the loop that asked. Asking, cancelling and the answer all happen on the loop's thread.
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports.h"
#include "status.h"

namespace koru {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int Family() const { return storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// What a lookup found: the addresses in the order to try them, or why there are none.
struct Resolution {
  Status status;
  std::vector<SocketAddress> addresses;
};

// The lookup itself, blocking: what the threads run. `numericOnly`: an address text, read at
// once and never sent to a name server.
Resolution ResolveNow(const std::string& host, int port, bool numericOnly = false);

// The words for a getaddrinfo failure: "no such host", "temporary failure in name resolution".
std::string LookupReason(int gaiError);

// Threads that look names up at most at once; further lookups wait their turn.
inline constexpr int kResolverThreads = 4;

// One lookup under way. `done` runs on the loop's thread with the answer, unless the lookup is
// destroyed first: a lookup destroyed before its answer came is cancelled, and its answer, if
// it still comes, is dropped. Destroy it on the loop's thread, before the loop.
class HostLookup {
 public:
  HostLookup(EventLoop& loop, const std::string& host, int port, std::function<void(Resolution)> done);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  struct Job;

 private:
  std::shared_ptr<Job> job_;
};

}  // namespace koru
