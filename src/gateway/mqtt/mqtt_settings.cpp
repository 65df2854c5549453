#include "mqtt_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

// The password stays out of every message made here.
std::string ReadCredentials(const std::string& path, std::string& user, std::string& password) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Format("\"%s\": %s", path.c_str(), std::strerror(errno));
  struct stat st;
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = Format("owned by user %u, not by the user the gateway runs as (%u)", unsigned(st.st_uid), unsigned(::geteuid()));
  } else if ((st.st_mode & 07777) != 0600 && (st.st_mode & 07777) != 0400) {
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
  return {};
}

}  // namespace

bool MqttSettings::OrdersEnabled(std::string_view reader) const {
  for (const std::string& r : orderReaders)
    if (r == reader) return true;
  return false;
}

std::string MqttTopicLevelFault(std::string_view name) {
  if (name.empty()) return "an empty name";
  for (char c : name) {
    if (c == '/' || c == '+' || c == '#') return Format("\"%c\" cannot stand in a topic level", c);
    if (c == '\0') return "a NUL byte cannot stand in a topic";
  }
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
    if (e->first.size() > 128) return fail("CLIENT ID", e->second, "longer than 128 characters");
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
