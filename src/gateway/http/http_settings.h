#pragma once
// The [HTTP] section of the gateway's INI file: where the read-only status page and metrics
// listen.
//
//   ADDRESS   an IPv4 or IPv6 literal (127.0.0.1 unless given; 0.0.0.0 or :: for every address)
//   PORT      1 to 65535; without it nothing listens
//
// The section's entries come in as the INI store read them, with their line numbers, so that
// every fault names FILE:LINE, the section and the key.
#include <string>
#include <string_view>
#include <vector>

#include "ini_store.h"

namespace koru::gateway {

struct HttpSettings {
  bool enabled = false;  // PORT is given
  std::string address = "127.0.0.1";
  int port = 0;
  bool Ipv6() const { return address.find(':') != std::string::npos; }
  // "http://127.0.0.1:8080/", "http://[::1]:8080/"
  std::string Url() const;
  bool operator==(const HttpSettings&) const = default;
};

inline constexpr std::string_view kHttpSection = "HTTP";

// One line of the section as written: a key without '=' has hasValue false.
using SectionEntry = CIniEx::Entry;

struct HttpSettingsFault {
  int line = 0;
  std::string key, why;
};

// Every fault of the section, none when `out` holds what it says.
std::vector<HttpSettingsFault> ParseHttpSettings(const std::vector<SectionEntry>& entries, HttpSettings& out);

}  // namespace koru::gateway
