/*
 * Classifies and normalises host texts with inet_pton, inet_ntop and a label check, without any
 * lookup. KindOfHost tries IPv4 first, then IPv6 for any text holding a colon, then the host name
 * rules. SplitHostPort and CanonicalHost both build on it. HostPortText puts brackets back around
 * any host with a colon, so that SplitHostPort can take its output apart again.
 */
#include "host_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

#include "text.h"

namespace koru {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// The address before a zone ("fe80::1%eth0"), in canonical form; empty when it is none.
std::string Ipv6Address(std::string_view host, std::string_view* zone) {
  // Without '%' the whole text is the address and the zone is empty.
  const size_t percent = host.find('%');
  const std::string address(host.substr(0, percent));
  *zone = percent == std::string_view::npos ? std::string_view() : host.substr(percent + 1);
  // A zone must be 1 to 15 name characters or dots; "fe80::1%" or a zone with a blank makes the
  // text no IPv6 address.
  if (percent != std::string_view::npos &&
      (zone->empty() || zone->size() > 15 || !std::all_of(zone->begin(), zone->end(), [](char c) {
        return IsNameChar(c) || c == '.';
      })))
    return {};
  in6_addr a{};
  if (inet_pton(AF_INET6, address.c_str(), &a) != 1) return {};
  char text[INET6_ADDRSTRLEN] = {};
  // The round trip through inet_ntop gives the canonical text, e.g. "0:0::1" becomes "::1"; the
  // zone is left out of it.
  return inet_ntop(AF_INET6, &a, text, sizeof text) ? std::string(text) : std::string();
}

bool IsHostName(std::string_view name) {
  // One final dot is allowed, as in "host.lan."; a second one leaves an empty label and fails.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  // The loop runs until from passes the end, so the label after the last dot is checked too;
  // "a..b" and ".a" fail on their empty label.
  for (size_t from = 0; from <= name.size();) {
    const size_t dot = std::min(name.find('.', from), name.size());
    const std::string_view label = name.substr(from, dot - from);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), IsNameChar))
      return false;
    last = label;
    from = dot + 1;
  }
  // "999.1.2.3" is a mistyped address, not a name to ask a name server about.
  return !std::all_of(last.begin(), last.end(), IsDigit);
}

}  // namespace

HostKind KindOfHost(std::string_view host) {
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return HostKind::kIpv4;
  std::string_view zone;
  // Any colon means IPv6 or nothing, since a name cannot hold one.
  if (host.find(':') != std::string_view::npos) return Ipv6Address(host, &zone).empty() ? HostKind::kNone : HostKind::kIpv6;
  return IsHostName(host) ? HostKind::kName : HostKind::kNone;
}

Status SplitHostPort(std::string_view text, std::string* host, int* port) {
  std::string_view h, p;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // The closing bracket must be followed at once by ':' and by something more, else the text is
    // refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return Status::Failure("'" + std::string(text) + "' is not [IPV6]:PORT");
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
    if (KindOfHost(h) != HostKind::kIpv6) return Status::Failure("'" + std::string(h) + "' is not an IPv6 address");
  } else {
    // The last colon splits, so an unbracketed IPv6 text leaves a colon in the host and is refused
    // with a hint to bracket it.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return Status::Failure("'" + std::string(text) + "' is not HOST:PORT");
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
    if (h.find(':') != std::string_view::npos)
      return Status::Failure("'" + std::string(text) + "': an IPv6 address goes in brackets, [" + std::string(h) + "]:" + std::string(p));
    if (KindOfHost(h) == HostKind::kNone)
      return Status::Failure("'" + std::string(h) + "' is neither an IPv4 address nor a host name");
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  // from_chars must consume the whole text: "80x", "+80", "" and "0" are all refused.
  if (p.empty() || ec != std::errc() || end != p.data() + p.size() || value < 1 || value > 65535)
    return Status::Failure("'" + std::string(p) + "' is not a port (1 to 65535)");
  *host = std::string(h);
  *port = value;
  // host and port are written only on success.
  return {};
}

std::string CanonicalHost(std::string_view host) {
  switch (KindOfHost(host)) {
    case HostKind::kIpv4: {
      in_addr a{};
      char text[INET_ADDRSTRLEN] = {};
      inet_pton(AF_INET, std::string(host).c_str(), &a);
      return inet_ntop(AF_INET, &a, text, sizeof text);
    }
    case HostKind::kIpv6: {
      std::string_view zone;
      std::string address = Ipv6Address(host, &zone);
      // The zone is kept as typed, after the canonical address.
      if (!zone.empty()) address += "%" + std::string(zone);
      return address;
    }
    case HostKind::kName: {
      std::string name(host);
      // back() is valid because IsHostName refuses an empty text.
      if (name.back() == '.') name.pop_back();
      std::transform(name.begin(), name.end(), name.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
      return name;
    }
    case HostKind::kNone:
      break;
  }
  // A text that is no host comes back unchanged.
  return std::string(host);
}

std::string HostPortText(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return Format("[%.*s]:%d", int(host.size()), host.data(), port);
  return Format("%.*s:%d", int(host.size()), host.data(), port);
}

}  // namespace koru
