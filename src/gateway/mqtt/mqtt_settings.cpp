#include "mqtt_settings.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host_address.h"
#include "text.h"

namespace koru {

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The entries of the first [MQTT] section with their line numbers, read the way CIniEx reads
// them (the store keeps no line numbers). Keys are trimmed here: "HOST = x" is meant as HOST.
std::vector<std::pair<std::string, std::pair<std::string, int>>> SectionLines(std::string_view content) {
  std::vector<std::pair<std::string, std::pair<std::string, int>>> out;
  enum { kBefore, kIn, kAfter } where = kBefore;
  int lineNo = 0;
  size_t pos = 0;
  while (pos < content.size() && where != kAfter) {
    const size_t nl = content.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view line = content.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    ++lineNo;
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const bool mine = EqualsNoCase(line.substr(1, line.size() - 2), kMqttSection);
      if (where == kIn) where = kAfter;
      else if (mine) where = kIn;
      continue;
    }
    if (where != kIn) continue;
    const size_t eq = line.find('=');
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(eq + 1));
    out.push_back({std::string(key), {std::string(value), lineNo}});
  }
  return out;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

bool ParseUnsigned(std::string_view text, long long lo, long long hi, long long& out) {
  if (text.empty() || text.size() > 12) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseOnOff(std::string_view text, bool& out) {
  for (std::string_view on : {"ON", "1", "YES", "TRUE"})
    if (EqualsNoCase(text, on)) return out = true, true;
  for (std::string_view off : {"OFF", "0", "NO", "FALSE"})
    if (EqualsNoCase(text, off)) return out = false, true;
  return false;
}

// A file the gateway must be able to read; why not, else empty.
std::string ReadableFault(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Format("\"%s\": %s", path.c_str(), std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Format("\"%s\" is not a regular file", path.c_str());
  if (::access(path.c_str(), R_OK) != 0) return Format("\"%s\": %s", path.c_str(), std::strerror(errno));
  return {};
}

// A file directly in the service's credentials folder ($CREDENTIALS_DIRECTORY, systemd's
// LoadCredential=): systemd writes it and lets only the service read it, so its owner and mode
// say nothing (root's with an access list for the service's user, or that user's).
bool InCredentialsDirectory(const std::string& path) {
  const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
  const size_t slash = path.rfind('/');
  if (!dir || !*dir || slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat a, b;
  return ::stat(parent.c_str(), &a) == 0 && ::stat(dir, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why MQTT refuses a text (client identifiers, user names and topics are UTF-8 strings without
// control characters or non-characters); empty when it takes it.
std::string MqttTextFault(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    uint32_t cp = lead;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07;
    else if (lead >= 0x80) return Format("byte \\x%02X at %zu is not UTF-8", lead, i);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xC0) != 0x80) return Format("byte \\x%02X at %zu is not UTF-8", lead, i);
      cp = (cp << 6) | (next & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return Format("byte \\x%02X at %zu is not UTF-8", lead, i);
    if (cp == 0) return Format("a NUL byte at %zu", i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return Format("a control character (U+%04X) at byte %zu", unsigned(cp), i);
    if (cp >= 0xD800 && cp <= 0xDFFF) return Format("a UTF-16 surrogate (U+%04X) at byte %zu", unsigned(cp), i);
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
      return Format("a non-character (U+%04X) at byte %zu", unsigned(cp), i);
    i += length;
  }
  // The client library has the last word: what it refuses never reaches the broker.
  if (text.size() > 65535 || mosquitto_validate_utf8(text.data(), int(text.size())) != MOSQ_ERR_SUCCESS)
    return "refused by the MQTT client library as a UTF-8 string";
  return {};
}

// The password stays out of every message made here.
std::string ReadCredentials(const std::string& path, std::string& user, std::string& password) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Format("\"%s\": %s", path.c_str(), std::strerror(errno));
  const bool systemds = InCredentialsDirectory(path);
  struct stat st;
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (!systemds && st.st_uid != ::geteuid()) {
    why = Format("owned by user %u, not by the user the gateway runs as (%u)", unsigned(st.st_uid), unsigned(::geteuid()));
  } else if (!systemds && (st.st_mode & 07777) != 0600 && (st.st_mode & 07777) != 0400) {
    why = Format("mode %04o: only 0600 or 0400 keep the password to its owner", unsigned(st.st_mode & 07777));
  } else if (st.st_size > 4096) {
    why = "larger than 4096 bytes";
  }
  std::string content;
  if (why.empty()) {
    char buf[4097];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && content.size() <= 4096) content.append(buf, size_t(n));
    if (n < 0) why = std::strerror(errno);
  }
  ::close(fd);
  if (!why.empty()) return Format("\"%s\": %s", path.c_str(), why.c_str());
  const size_t nl = content.find('\n');
  auto strip = [](std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
  };
  user = strip(content.substr(0, nl));
  password = nl == std::string::npos ? std::string() : strip(content.substr(nl + 1, content.find('\n', nl + 1) - nl - 1));
  std::fill(content.begin(), content.end(), '\0');
  if (user.empty()) return Format("\"%s\": no user name on its first line", path.c_str());
  if (const std::string why = MqttTextFault(user); !why.empty())
    return Format("\"%s\": the user name on its first line cannot be sent to a broker: %s", path.c_str(), why.c_str());
  return {};
}

// HOST is a name or an address the client library resolves on its own thread; a port written
// into it would make every lookup fail, for ever. "[::1]" loses its brackets.
std::string BrokerHostFault(std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
      KindOfHost(std::string_view(host).substr(1, host.size() - 2)) == HostKind::kIpv6)
    host = host.substr(1, host.size() - 2);
  if (KindOfHost(host) != HostKind::kNone) return {};
  std::string name;
  int port = 0;
  if (SplitHostPort(host, &name, &port).empty())
    return Format("\"%s\" holds a port: write HOST=%s and PORT=%d", host.c_str(), name.c_str(), port);
  if (host.find("://") != std::string::npos) return Format("\"%s\" is a URL: HOST takes the broker's name or address only", host.c_str());
  return Format("\"%s\" is neither a host name nor an IPv4 or IPv6 address", host.c_str());
}

}  // namespace

bool MqttSettings::OrdersEnabled(std::string_view reader) const {
  for (const std::string& r : orderReaders)
    if (r == reader) return true;
  return false;
}

std::string MqttTopicLevelFault(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name.size() > kMqttTopicLevelMax) return Format("longer than %zu bytes", kMqttTopicLevelMax);
  for (char c : name) {
    if (c == '/' || c == '+' || c == '#') return Format("\"%c\" cannot stand in a topic level", c);
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return Format("a control character (\\x%02X) cannot stand in a topic", b);
    // The page's bytes without a character become control characters in UTF-8.
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
      return Format("byte \\x%02X is no character of Windows-1252 and cannot stand in a topic", b);
  }
  const std::string utf8 = Cp1252ToUtf8(name);
  if (const std::string why = MqttTextFault(utf8); !why.empty()) return why;
  const std::string topic = "koru/" + utf8 + "/gateway/status";
  if (mosquitto_pub_topic_check2(topic.data(), topic.size()) != MOSQ_ERR_SUCCESS)
    return "refused by the MQTT client library in a topic";
  return {};
}

std::string MqttSettingsFault::Text() const {
  return Format("%s:%d: [MQTT] %s: %s", file.c_str(), line, key.c_str(), why.c_str());
}

bool ReadMqttSettings(const CIniEx& store, MqttSettings& out, std::string& error) {
  std::string content;
  if (!store.FileName().empty() && !ReadWholeFile(store.FileName(), content)) {
    // The store was read but the file is gone now: its entries still count, without lines.
    content.clear();
  }
  MqttSettingsFault fault;
  if (ParseMqttSettings(content, store.FileName().empty() ? std::string("(no file)") : store.FileName(), out, fault))
    return true;
  error = fault.Text();
  return false;
}

bool ParseMqttSettings(std::string_view content, const std::string& file, MqttSettings& out, MqttSettingsFault& fault) {
  out = MqttSettings{};
  const auto lines = SectionLines(content);
  auto fail = [&](std::string_view key, int line, const std::string& why) {
    fault = MqttSettingsFault{file, line, std::string(key), why};
    return false;
  };

  static constexpr std::string_view kKeys[] = {
      "HOST",       "PORT",           "CLIENT ID",  "CREDENTIALS FILE", "CA FILE",  "CERT FILE", "KEY FILE",
      "SPOOL MESSAGES", "SPOOL MB",   "BATCH READINGS", "BATCH MS",     "KEEPALIVE", "FRAMES",   "ORDERS"};
  // The last entry of a key counts, as in the store.
  auto find = [&](std::string_view key) -> const std::pair<std::string, int>* {
    const std::pair<std::string, int>* found = nullptr;
    for (const auto& [k, v] : lines)
      if (EqualsNoCase(k, key)) found = &v;
    return found;
  };
  for (const auto& [k, v] : lines) {
    bool known = false;
    for (std::string_view name : kKeys) known = known || EqualsNoCase(k, name);
    if (!known) return fail(k, v.second, "not a key of this section");
  }

  const auto* host = find("HOST");
  if (!host || host->first.empty()) {
    if (!lines.empty()) return fail("HOST", host ? host->second : lines.front().second.second, "missing: the broker's host");
    return true;
  }
  out.enabled = true;
  out.host = host->first;
  if (const std::string why = BrokerHostFault(out.host); !why.empty()) return fail("HOST", host->second, why);

  auto number = [&](std::string_view key, long long lo, long long hi, auto& field, const char* why = nullptr) {
    const auto* e = find(key);
    if (!e) return true;
    long long v;
    if (!ParseUnsigned(e->first, lo, hi, v))
      return fail(key, e->second,
                  Format("\"%s\" is not a whole number from %lld to %lld%s%s", e->first.c_str(), lo, hi,
                         why ? ": " : "", why ? why : ""));
    field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    return true;
  };
  auto file_key = [&](std::string_view key, std::string& field) {
    const auto* e = find(key);
    if (!e || e->first.empty()) return true;
    const std::string fault = ReadableFault(e->first);
    if (!fault.empty()) return fail(key, e->second, fault);
    field = e->first;
    return true;
  };

  if (!file_key("CA FILE", out.caFile) || !file_key("CERT FILE", out.certFile) || !file_key("KEY FILE", out.keyFile))
    return false;
  if (out.certFile.empty() != out.keyFile.empty()) {
    const std::string_view missing = out.certFile.empty() ? "CERT FILE" : "KEY FILE";
    const auto* other = find(out.certFile.empty() ? "KEY FILE" : "CERT FILE");
    return fail(missing, other->second, "a client certificate needs both CERT FILE and KEY FILE");
  }
  if (!out.certFile.empty() && out.caFile.empty())
    return fail("CA FILE", find("CERT FILE")->second, "a client certificate needs TLS: CA FILE is missing");
  out.port = out.Tls() ? 8883 : 1883;
  if (!number("PORT", 1, 65535, out.port) ||
      !number("SPOOL MESSAGES", 10, kMaxSpoolMessages, out.spoolMessages,
              "each message spooled holds about 35 bytes of memory") ||
      !number("SPOOL MB", 1, kMaxSpoolMb, out.spoolMb, "the spool is read back whole at each start") ||
      !number("BATCH READINGS", 1, 10000, out.batchReadings) ||
      !number("BATCH MS", 0, 10000, out.batchMs) || !number("KEEPALIVE", 5, 3600, out.keepAlive))
    return false;

  if (const auto* e = find("CLIENT ID")) {
    if (e->first.empty()) return fail("CLIENT ID", e->second, "empty: leave the key out for koru-gateway-<site>");
    if (e->first.size() > 128) return fail("CLIENT ID", e->second, "longer than 128 bytes");
    if (const std::string why = MqttTextFault(e->first); !why.empty())
      return fail("CLIENT ID", e->second, "not an MQTT client identifier: " + why);
    out.clientId = e->first;
  }
  if (const auto* e = find("CREDENTIALS FILE"); e && !e->first.empty()) {
    out.credentialsFile = e->first;
    const std::string fault = ReadCredentials(e->first, out.user, out.password);
    if (!fault.empty()) return fail("CREDENTIALS FILE", e->second, fault);
  }
  if (const auto* e = find("FRAMES")) {
    if (!ParseOnOff(e->first, out.frames))
      return fail("FRAMES", e->second, Format("\"%s\" is neither ON nor OFF", e->first.c_str()));
  }
  if (const auto* e = find("ORDERS")) {
    std::string_view rest = e->first;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view name = Trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const std::string fault = MqttTopicLevelFault(name);
      if (!fault.empty()) return fail("ORDERS", e->second, Format("reader \"%.*s\": %s", int(name.size()), name.data(), fault.c_str()));
      out.orderReaders.emplace_back(name);
    }
  }
  return true;
}

}  // namespace koru
