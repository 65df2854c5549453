#pragma once
// The two kinds of link behind MakeLink.
#include <memory>

#include "link.h"

namespace koru {

std::unique_ptr<Link> MakeSerialLink(const LinkSettings& settings, EventLoop& loop, LinkEvents& events,
                                     ListenerSettings* listener);
std::unique_ptr<Link> MakeTcpLink(const LinkSettings& settings, EventLoop& loop, LinkEvents& events);

}  // namespace koru
