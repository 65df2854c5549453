/*
 * Parses the [HTTP] section's entries into HttpSettings, gathering every fault with its line and
 * key instead of stopping at the first. Entries are first sorted into an ADDRESS and a PORT slot,
 * then each value found is checked. The settings are enabled only when PORT is given and no fault
 * was found.
 */
#include "http_settings.h"

#include <arpa/inet.h>

#include <charconv>

#include "text.h"

namespace koru::gateway {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// inet_pton returns 1 only for a numeric literal of its family, so host names fail.
bool IsAddressLiteral(const std::string& text) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, text.c_str(), &a4) == 1 || inet_pton(AF_INET6, text.c_str(), &a6) == 1;
}

}  // namespace

std::string HttpSettings::Url() const {
  return Format(Ipv6() ? "http://[%s]:%d/" : "http://%s:%d/", address.c_str(), port);
}

std::vector<HttpSettingsFault> ParseHttpSettings(const std::vector<SectionEntry>& entries, HttpSettings& out) {
  // out is reset first, so a key that is not given keeps its default.
  out = HttpSettings{};
  std::vector<HttpSettingsFault> faults;
  const SectionEntry* address = nullptr;
  const SectionEntry* port = nullptr;
  for (const SectionEntry& e : entries) {
    const std::string key(Trim(e.key));
    // A repeated ADDRESS or PORT is a fault, and the first one stays in use.
    const SectionEntry** slot = EqualsNoCase(key, "ADDRESS") ? &address : EqualsNoCase(key, "PORT") ? &port : nullptr;
    if (!slot) {
      faults.push_back({e.line, key, "unknown key (ADDRESS, PORT)"});
    } else if (!e.hasValue) {
      faults.push_back({e.line, key, "a line without '=' (KEY=VALUE)"});
    } else if (*slot) {
      faults.push_back({e.line, key, "the key is given twice in this section"});
    } else {
      *slot = &e;
    }
  }
  if (address) {
    // A bracketed form is what a URL shows: taken as the address inside.
    std::string_view v = Trim(address->value);
    // "[::1]" becomes "::1"; "[]" is kept as it is and then fails the literal check.
    if (v.size() > 2 && v.front() == '[' && v.back() == ']') v = v.substr(1, v.size() - 2);
    out.address = std::string(v);
    if (!IsAddressLiteral(out.address))
      faults.push_back({address->line, std::string(Trim(address->key)),
                        "'" + std::string(Trim(address->value)) + "' is not an IPv4 or IPv6 address"});
    else if (!port)
      faults.push_back({address->line, std::string(Trim(address->key)), "an address without PORT: nothing would listen"});
  }
  if (port) {
    const std::string_view v = Trim(port->value);
    int p = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
    // The whole trimmed value must parse: "80x" stops early and "70000" is out of range, and each
    // gives one fault.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || p < 1 || p > 65535)
      faults.push_back({port->line, std::string(Trim(port->key)), "'" + std::string(v) + "' is not a port (1 to 65535)"});
    out.port = p;
  }
  out.enabled = port && faults.empty();
  return faults;
}

}  // namespace koru::gateway
