#pragma once
// StatusServer: the status page, its JSON and the metrics over HTTP, read-only, served by
// libmicrohttpd on one thread of its own. That thread only takes the snapshot the loop last
// published and answers from it; it never touches the gateway's objects, and nothing it does
// waits on the loop or makes the loop wait.
//
//   GET /             the status page (HTML; /status.css and /status.js beside it)
//   GET /status.json  the same facts as JSON (docs/schemas/http-status.json)
//   GET /metrics      the Prometheus text exposition format
// HEAD as GET without the body; another method 405, another path 404.
//
// Bounds: at most kMaxConnections connections at once (more are closed as they come), each
// closed after kIdleTimeoutS seconds without traffic, each with kConnectionMemory bytes for its
// request; the answers' bodies are the snapshot's, shared, not copied per connection.
#include <functional>
#include <memory>

#include "http_settings.h"
#include "site_status.h"
#include "status.h"

struct MHD_Daemon;

namespace koru::gateway {

class StatusServer {
 public:
  static constexpr unsigned kMaxConnections = 32;
  static constexpr unsigned kIdleTimeoutS = 10;
  static constexpr size_t kConnectionMemory = 32 * 1024;

  // What to answer from; called on the server's thread, must be safe there.
  using Source = std::function<std::shared_ptr<const StatusSnapshot>()>;
  explicit StatusServer(Source source);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Listens where the settings say; a failure says why (the address taken, not this machine's).
  Status Start(const HttpSettings& settings);
  // Closes the listening socket and every connection, after the answer in progress.
  void Stop();
  bool Running() const { return daemon_ != nullptr; }

 private:
  friend struct StatusRequests;
  Source source_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace koru::gateway
