/*
 * Serves the built-in status files, and the JSON and metrics of the latest snapshot, over
 * libmicrohttpd. Start opens the listening socket itself through Listen, so a bad address or a
 * port already taken comes back as a Status, then gives the descriptor to a daemon with its own
 * polling thread that calls StatusRequests::Answer for each request. Answer takes a snapshot from
 * the source and lends the body's bytes to the library; a heap-held shared_ptr, deleted by the
 * library's free callback, keeps the snapshot alive until the response is done. Start stops any
 * daemon already running first.
 */
#include "status_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "status_assets.h"

namespace koru::gateway {

namespace {

// Scripts and styles only from the gateway itself and never inline; the JSON fetched from it;
// nothing else, not even images.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// A listening TCP socket on the address; its descriptor, or -1 with why.
int Listen(const HttpSettings& s, Status& why) {
  // Zeroed storage leaves the fields not set below (flow info, scope id, padding) at zero; size
  // becomes the size of the family's own structure, as bind needs.
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (s.Ipv6()) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(uint16_t(s.port));
    // inet_pton returns 1 only for a numeric address of that family; a host name or malformed text
    // fails here.
    if (inet_pton(AF_INET6, s.address.c_str(), &a->sin6_addr) != 1) {
      why = Status::Failure("'" + s.address + "' is not an IPv6 address");
      return -1;
    }
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(uint16_t(s.port));
    if (inet_pton(AF_INET, s.address.c_str(), &a->sin_addr) != 1) {
      why = Status::Failure("'" + s.address + "' is not an IPv4 address");
      return -1;
    }
    size = sizeof *a;
  }
  // Non-blocking, and not inherited by any child process the gateway starts.
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = Status::FromErrno(errno);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // listen runs only when bind succeeded, so errno belongs to whichever call failed; the backlog
  // is 64.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, 64) != 0) {
    // errno is read before close, which could overwrite it.
    why = Status::FromErrno(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void AddHeaders(MHD_Response* r, std::string_view type) {
  // A string_view need not end in NUL, so a std::string supplies c_str.
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(type).c_str());
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Content-Security-Policy", kContentSecurityPolicy);
  MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
}

// A null response (its creation failed) answers MHD_NO, on which the library closes the
// connection.
MHD_Result Queue(MHD_Connection* c, unsigned code, MHD_Response* r, std::string_view type) {
  if (!r) return MHD_NO;
  AddHeaders(r, type);
  const MHD_Result queued = MHD_queue_response(c, code, r);
  // Queuing gives the library its own reference to the response; this drops ours.
  MHD_destroy_response(r);
  return queued;
}

MHD_Result Plain(MHD_Connection* c, unsigned code, std::string_view text, bool allow = false) {
  // Persistent buffers are neither copied nor freed by the library; every caller passes a string
  // literal.
  MHD_Response* r = MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_PERSISTENT);
  if (r && allow) MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  return Queue(c, code, r, "text/plain; charset=utf-8");
}

// A body that belongs to a snapshot: the snapshot lives until the library is done with it.
MHD_Result FromSnapshot(MHD_Connection* c, std::shared_ptr<const StatusSnapshot> snapshot, const std::string& body,
                        std::string_view type) {
  // A heap copy of the shared_ptr travels with the response; the callback deletes it when the
  // library frees the response.
  auto* keep = new std::shared_ptr<const StatusSnapshot>(std::move(snapshot));
  MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
      body.size(), const_cast<char*>(body.data()),
      [](void* cls) { delete static_cast<std::shared_ptr<const StatusSnapshot>*>(cls); }, keep);
  // When creation failed the callback never runs, so the copy is deleted here and Queue answers
  // MHD_NO.
  if (!r) delete keep;
  return Queue(c, MHD_HTTP_OK, r, type);
}

}  // namespace

struct StatusRequests {
  static MHD_Result Answer(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                           const char*, size_t*, void**) {
    const auto* server = static_cast<const StatusServer*>(cls);
    const std::string_view m(method), path(url);
    if (m != MHD_HTTP_METHOD_GET && m != MHD_HTTP_METHOD_HEAD)
      return Plain(c, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed: this server only shows (GET, HEAD)\n", true);
    if (const StatusAsset* asset = FindStatusAsset(path)) {
      // The assets are static data, so their bytes are lent as they are.
      MHD_Response* r = MHD_create_response_from_buffer(asset->body.size(), const_cast<char*>(asset->body.data()),
                                                        MHD_RESPMEM_PERSISTENT);
      return Queue(c, MHD_HTTP_OK, r, asset->type);
    }
    const bool json = path == "/status.json", metrics = path == "/metrics";
    if (!json && !metrics) return Plain(c, MHD_HTTP_NOT_FOUND, "not found: /, /status.json and /metrics are here\n");
    // Called on the daemon's thread; null before the loop's first Publish, answered with 503.
    std::shared_ptr<const StatusSnapshot> snapshot = server->source_();
    if (!snapshot) return Plain(c, MHD_HTTP_SERVICE_UNAVAILABLE, "starting: no status yet\n");
    // The body lives inside the snapshot, whose address does not change when the shared_ptr is
    // moved below.
    const std::string& body = json ? snapshot->Json() : snapshot->Metrics();
    return FromSnapshot(c, std::move(snapshot), body,
                        json ? "application/json" : "text/plain; version=0.0.4; charset=utf-8");
  }
};

StatusServer::StatusServer(Source source) : source_(std::move(source)) {}

StatusServer::~StatusServer() { Stop(); }

Status StatusServer::Start(const HttpSettings& settings) {
  // A second Start replaces the running listener instead of leaving two.
  Stop();
  Status why;
  const int fd = Listen(settings, why);
  if (fd < 0) return why;
  // Port 0 because the socket is given; the limits come from the class's constants.
  daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | (settings.Ipv6() ? MHD_USE_IPv6 : 0), 0, nullptr, nullptr,
      &StatusRequests::Answer, this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutS, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_END);
  if (!daemon_) {
    ::close(fd);
    return Status::Failure("the HTTP server library did not start");
  }
  return {};
}

void StatusServer::Stop() {
  // Safe to repeat: the destructor and Start call it too.
  if (!daemon_) return;
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace koru::gateway
