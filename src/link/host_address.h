#pragma once
// Host texts as a configuration gives them: an IPv4 address, an IPv6 address, or a host name to
// be resolved. Read here without touching the network, so that a file can be checked, and two
// texts compared, before anything is resolved.
#include <string>
#include <string_view>

#include "status.h"

namespace koru {

enum class HostKind { kNone, kIpv4, kIpv6, kName };

// What the text is: an IPv4 address ("10.0.0.5"), an IPv6 address ("::1", "fe80::1%eth0"; no
// brackets), a host name ("reader-7.site.lan": labels of letters, digits, '-' and '_', the last
// one not all digits), or none of them ("999.1.2.3", "", "a b").
HostKind KindOfHost(std::string_view host);

// "HOST:PORT" or "[IPV6]:PORT" into its parts: taken, or why not.
Status SplitHostPort(std::string_view text, std::string* host, int* port);

// One text per host: addresses in their canonical form ("0:0::1" -> "::1"), names in lower case
// without a final dot. Two equal results name the same host without resolving anything.
std::string CanonicalHost(std::string_view host);

// "10.0.0.5:10001", "[::1]:10001", "reader-7.site.lan:10001".
std::string HostPortText(std::string_view host, int port);

}  // namespace koru
