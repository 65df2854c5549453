/*
 * Names links, builds the default timeout failure, decides which open failures are final, and
 * picks the serial or TCP link for the given settings.
 */
#include "link.h"

#include <cerrno>

#include "host_address.h"
#include "link_impl.h"
#include "text.h"

namespace koru {

std::string LinkSettings::Name() const {
  if (kind == LinkKind::kTcp) return "Connection to " + HostPortText(host, tcpPort);
  return Format("Connection to %s", port.c_str());
}

Status Link::TimedOut() const { return Status::Failure(ConnectReason(ETIMEDOUT), ETIMEDOUT); }

// Only EINVAL and EADDRNOTAVAIL are final; these are the errors ConnectReason calls an unusable
// address.
bool Retryable(const Status& failure) {
  return failure.Error() != EINVAL && failure.Error() != EADDRNOTAVAIL;
}

std::unique_ptr<Link> MakeLink(const LinkSettings& settings, EventLoop& loop, LinkEvents& events,
                               ListenerSettings* listener) {
  if (settings.kind == LinkKind::kTcp) return MakeTcpLink(settings, loop, events);
  return MakeSerialLink(settings, loop, events, listener);
}

}  // namespace koru
