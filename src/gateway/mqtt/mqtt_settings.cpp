/*
 * Reads the [MQTT] section of the gateway's INI settings into MqttSettings and checks every value
 * before the client library sees it. ReadMqttSettings finds the section and hands its entries to
 * ParseMqttSettings, which takes each key once, then checks host, files, numbers, texts and reader
 * names. Faults are gathered with their lines, not stopped at the first. The checkers refuse what
 * MQTT or the mosquitto library would reject later: text is decoded as UTF-8 by hand, then passed
 * to the library's own checks, and configured names are converted from Windows-1252 first. The
 * credentials file is read here, and its owner and mode are checked unless systemd placed it.
 */
#include "mqtt_settings.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host_address.h"
#include "text.h"

namespace koru {

namespace {

// Space, and tab through carriage return: tab, line feed, vertical tab, form feed and carriage
// return.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool ParseUnsigned(std::string_view text, long long lo, long long hi, long long& out) {
  // Twelve digits at most keeps v far inside long long, so the loop cannot overflow; no sign,
  // blank or other character is taken, and out is left untouched on refusal.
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

// Matched without regard to case, so "yes" and "True" count; on any other word out keeps its value
// and false tells the caller.
bool ParseOnOff(std::string_view text, bool& out) {
  for (std::string_view on : {"ON", "1", "YES", "TRUE"})
    if (EqualsNoCase(text, on)) return out = true, true;
  for (std::string_view off : {"OFF", "0", "NO", "FALSE"})
    if (EqualsNoCase(text, off)) return out = false, true;
  return false;
}

// "\"<path>\": <the system's words>", with the error number.
Status PathFault(const std::string& path, int error) {
  return Status::Failure(Format("\"%s\": %s", path.c_str(), std::strerror(error)), error);
}

// Whether the gateway can read a file.
Status CheckReadable(const std::string& path) {
  // stat follows links, and only a regular file passes, so a directory or device named as CA FILE
  // is refused with a reason of its own.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathFault(path, errno);
  if (!S_ISREG(st.st_mode)) return Status::Failure(Format("\"%s\" is not a regular file", path.c_str()));
  if (::access(path.c_str(), R_OK) != 0) return PathFault(path, errno);
  return {};
}

// A file directly in the service's credentials folder ($CREDENTIALS_DIRECTORY, systemd's
// LoadCredential=): systemd writes it and lets only the service read it, so its owner and mode
// say nothing (root's with an access list for the service's user, or that user's).
bool InCredentialsDirectory(const std::string& path) {
  const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
  // Only a file directly in that folder counts: its parent is compared with the variable's folder
  // by device and inode, so two spellings of one path agree; a name without a slash never matches,
  // and "/x" has "/" as its parent.
  const size_t slash = path.rfind('/');
  if (!dir || !*dir || slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat a, b;
  return ::stat(parent.c_str(), &a) == 0 && ::stat(dir, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether MQTT takes a text (client identifiers, user names and topics are UTF-8 strings
// without control characters or non-characters), or why not.
Status CheckMqttText(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    uint32_t cp = lead;
    // Lead bytes C0 and C1 could only start overlong two-byte forms and F5 to FF would pass
    // U+10FFFF, so they fall to the "not UTF-8" branch, as do stray continuation bytes 80 to BF.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07;
    else if (lead >= 0x80) return Status::Failure(Format("byte \\x%02X at %zu is not UTF-8", lead, i));
    for (size_t k = 1; k < length; ++k) {
      // A sequence cut off by the end of the text reads 0 here, which fails the continuation test.
      const unsigned char next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xC0) != 0x80) return Status::Failure(Format("byte \\x%02X at %zu is not UTF-8", lead, i));
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong three- and four-byte forms and values above U+10FFFF are refused; two-byte
    // overlongs are already kept out by the lead range.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return Status::Failure(Format("byte \\x%02X at %zu is not UTF-8", lead, i));
    if (cp == 0) return Status::Failure(Format("a NUL byte at %zu", i));
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      return Status::Failure(Format("a control character (U+%04X) at byte %zu", unsigned(cp), i));
    if (cp >= 0xD800 && cp <= 0xDFFF)
      return Status::Failure(Format("a UTF-16 surrogate (U+%04X) at byte %zu", unsigned(cp), i));
    // The second test catches the last two code points of every plane: EF BF BE gives cp 0xF, then
    // 0x3FF, then 0xFFFE.
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
      return Status::Failure(Format("a non-character (U+%04X) at byte %zu", unsigned(cp), i));
    i += length;
  }
  // The client library has the last word: what it refuses never reaches the broker.
  if (text.size() > 65535 || mosquitto_validate_utf8(text.data(), int(text.size())) != MOSQ_ERR_SUCCESS)
    return Status::Failure("refused by the MQTT client library as a UTF-8 string");
  return {};
}

// Whether a discovery prefix can lead the configuration topics, or why not.
Status CheckDiscoveryPrefix(std::string_view prefix) {
  if (prefix.empty()) return Status::Failure("empty");
  // A leading, trailing or doubled slash would put an empty level into every configuration topic.
  if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos)
    return Status::Failure("an empty topic level");
  if (prefix.find_first_of("+#") != std::string_view::npos)
    return Status::Failure("\"+\" and \"#\" cannot stand in a topic");
  // The prefix is configured in Windows-1252 and is checked as the UTF-8 it is published as.
  const std::string utf8 = Cp1252ToUtf8(prefix);
  if (Status text = CheckMqttText(utf8); !text) return text;
  // A sample configuration topic lets the library judge the prefix where it will stand.
  const std::string topic = utf8 + "/sensor/node/object/config";
  // The 200-byte bound is taken on the configured bytes, before conversion.
  if (prefix.size() > 200 || mosquitto_pub_topic_check2(topic.data(), topic.size()) != MOSQ_ERR_SUCCESS)
    return Status::Failure("refused by the MQTT client library in a topic");
  return {};
}

// The password stays out of every message made here.
Status ReadCredentials(const std::string& path, std::string& user, std::string& password) {
  // O_NOFOLLOW refuses a symbolic link as the last component and O_NONBLOCK keeps the open from
  // waiting on a FIFO; every later check uses this descriptor, so what is checked is what is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return PathFault(path, errno);
  // systemd's file may be owned by root with an access list, so the owner and mode checks are
  // skipped for it only.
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
    // Any group or other bit, or an execute or special bit, is refused.
    why = Format("mode %04o: only 0600 or 0400 keep the password to its owner", unsigned(st.st_mode & 07777));
  } else if (st.st_size > 4096) {
    why = "larger than 4096 bytes";
  }
  std::string content;
  if (why.empty()) {
    // The size was checked above; reading stops once more than 4096 bytes have arrived.
    char buf[4097];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && content.size() <= 4096) content.append(buf, size_t(n));
    if (n < 0) why = std::strerror(errno);
  }
  ::close(fd);
  if (!why.empty()) return Status::Failure(Format("\"%s\": %s", path.c_str(), why.c_str()));
  // The first line is the user and the second the password; anything after the second line break
  // is ignored, and a file without a line break gives an empty password.
  const size_t nl = content.find('\n');
  auto strip = [](std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
  };
  user = strip(content.substr(0, nl));
  // Trailing CR and LF are stripped, so CRLF files work: "alice\r\nsecret\r\n" has nl 6, the user
  // "alice\r" becomes "alice", and the password is the 7 bytes from 7, "secret\r", which becomes
  // "secret".
  password = nl == std::string::npos ? std::string() : strip(content.substr(nl + 1, content.find('\n', nl + 1) - nl - 1));
  // The buffer's copy of the password is wiped before content is freed.
  std::fill(content.begin(), content.end(), '\0');
  // Only the user name is checked as MQTT text; the password goes on as read.
  if (user.empty()) return Status::Failure(Format("\"%s\": no user name on its first line", path.c_str()));
  if (const Status text = CheckMqttText(user); !text)
    return Status::Failure(Format("\"%s\": the user name on its first line cannot be sent to a broker: %s",
                                  path.c_str(), text.Reason().c_str()));
  return {};
}

// HOST is a name or an address the client library resolves on its own thread; a port written
// into it would make every lookup fail, for ever. "[::1]" loses its brackets.
Status CheckBrokerHost(std::string& host) {
  // Brackets are removed only around an IPv6 address, so host is left bare; Broker adds them back
  // when it builds "host:port".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
      KindOfHost(std::string_view(host).substr(1, host.size() - 2)) == HostKind::kIpv6)
    host = host.substr(1, host.size() - 2);
  if (KindOfHost(host) != HostKind::kNone) return {};
  std::string name;
  int port = 0;
  // Below here only the words of the refusal are chosen: a host that KindOfHost recognises has
  // already returned.
  if (SplitHostPort(host, &name, &port))
    return Status::Failure(Format("\"%s\" holds a port: write HOST=%s and PORT=%d", host.c_str(), name.c_str(), port));
  if (host.find("://") != std::string::npos)
    return Status::Failure(Format("\"%s\" is a URL: HOST takes the broker's name or address only", host.c_str()));
  return Status::Failure(Format("\"%s\" is neither a host name nor an IPv4 or IPv6 address", host.c_str()));
}

}  // namespace

std::string MqttSettings::Broker() const {
  // A colon marks an IPv6 address, since CheckBrokerHost refuses a port in HOST: "::1" with port
  // 1883 gives "[::1]:1883".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool MqttSettings::OrdersEnabled(std::string_view reader) const {
  // An exact, case-sensitive comparison with the names taken from ORDERS.
  for (const std::string& r : orderReaders)
    if (r == reader) return true;
  return false;
}

Status CheckMqttTopicLevel(std::string_view name) {
  if (name.empty()) return Status::Failure("an empty name");
  if (name.size() > kMqttTopicLevelMax) return Status::Failure(Format("longer than %zu bytes", kMqttTopicLevelMax));
  // The configured Windows-1252 bytes are checked first, so a refusal can name the byte before
  // conversion.
  for (char c : name) {
    if (c == '/' || c == '+' || c == '#') return Status::Failure(Format("\"%c\" cannot stand in a topic level", c));
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F)
      return Status::Failure(Format("a control character (\\x%02X) cannot stand in a topic", b));
    // The page's bytes without a character become control characters in UTF-8.
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
      return Status::Failure(Format("byte \\x%02X is no character of Windows-1252 and cannot stand in a topic", b));
  }
  const std::string utf8 = Cp1252ToUtf8(name);
  if (Status text = CheckMqttText(utf8); !text) return text;
  // The level is tried inside a real gateway topic, so the library's topic rules apply as well.
  const std::string topic = "koru/" + utf8 + "/gateway/status";
  if (mosquitto_pub_topic_check2(topic.data(), topic.size()) != MOSQ_ERR_SUCCESS)
    return Status::Failure("refused by the MQTT client library in a topic");
  return {};
}

Status ReadMqttSettings(const CIniEx& store, MqttSettings& out) {
  out = MqttSettings{};
  // Only the first section whose name matches without regard to case is read: the return inside
  // the loop leaves later ones unseen. Without such a section, out stays as MqttSettings{} leaves
  // it and the result is success.
  for (const CIniEx::Section& s : store.Sections()) {
    if (!EqualsNoCase(s.name, kMqttSection)) continue;
    std::string faults;
    // Each fault becomes one line "file:line: [MQTT] key: why", and the lines are joined by line
    // breaks into one failure.
    for (const MqttSettingsFault& f : ParseMqttSettings(s.entries, out))
      faults += Format("%s%s:%d: [MQTT] %s: %s", faults.empty() ? "" : "\n",
                       store.FileName().empty() ? "(no file)" : store.FileName().c_str(), f.line, f.key.c_str(),
                       f.why.c_str());
    return faults.empty() ? Status() : Status::Failure(faults);
  }
  return {};
}

std::vector<MqttSettingsFault> ParseMqttSettings(const std::vector<CIniEx::Entry>& entries, MqttSettings& out) {
  // Reset here as well, so the function gives the same result when called on its own.
  out = MqttSettings{};
  std::vector<MqttSettingsFault> faults;
  auto fail = [&](std::string_view key, int line, const std::string& why) {
    faults.push_back({line, std::string(key), why});
  };

  // The canonical spellings: find matches them exactly, so every lookup below must use these words
  // as written.
  static constexpr std::string_view kKeys[] = {
      "HOST",       "PORT",           "CLIENT ID",  "CREDENTIALS FILE", "CA FILE",  "CERT FILE", "KEY FILE",
      "SPOOL MESSAGES", "SPOOL MB",   "BATCH READINGS", "BATCH MS",     "KEEPALIVE", "FRAMES",   "ORDERS",
      "DISCOVERY"};
  struct Given {
    std::string value;  // trimmed
    int line = 0;
  };
  // given and seen are indexed in parallel with kKeys.
  Given given[std::size(kKeys)];
  bool seen[std::size(kKeys)] = {};
  // Keys are trimmed and matched without regard to case; for a key given twice the first value
  // stays and the second is a fault.
  for (const CIniEx::Entry& e : entries) {
    const std::string_view key = Trim(e.key);
    size_t k = 0;
    while (k < std::size(kKeys) && !EqualsNoCase(key, kKeys[k])) ++k;
    if (k == std::size(kKeys)) fail(key, e.line, "not a key of this section");
    else if (!e.hasValue) fail(key, e.line, "a line without '=' (KEY=VALUE)");
    else if (seen[k]) fail(key, e.line, "the key is given twice in this section");
    else seen[k] = true, given[k] = {std::string(Trim(e.value)), e.line};
  }
  auto find = [&](std::string_view key) -> const Given* {
    for (size_t k = 0; k < std::size(kKeys); ++k)
      if (kKeys[k] == key) return seen[k] ? &given[k] : nullptr;
    return nullptr;
  };
  auto nonEmpty = [&](std::string_view key) {
    const Given* e = find(key);
    return e && !e->value.empty();
  };

  if (!nonEmpty("HOST")) {
    // A section with no entries at all means no broker and no fault. Otherwise a missing HOST is a
    // fault at HOST's own line, or at the first entry's line when HOST is absent, and the other
    // keys are still checked so that every fault is reported in one pass.
    if (entries.empty()) return faults;
    const Given* host = find("HOST");
    fail("HOST", host ? host->line : entries.front().line, "missing: the broker's host");
  } else {
    out.enabled = true;
    out.host = find("HOST")->value;
    if (const Status host = CheckBrokerHost(out.host); !host) fail("HOST", find("HOST")->line, host.Reason());
  }

  // An absent key leaves field at its default, and a refused value leaves it unchanged.
  auto number = [&](std::string_view key, long long lo, long long hi, auto& field, const char* why = nullptr) {
    const Given* e = find(key);
    if (!e) return;
    long long v;
    if (!ParseUnsigned(e->value, lo, hi, v))
      return fail(key, e->line,
                  Format("\"%s\" is not a whole number from %lld to %lld%s%s", e->value.c_str(), lo, hi,
                         why ? ": " : "", why ? why : ""));
    field = static_cast<std::remove_reference_t<decltype(field)>>(v);
  };
  // An empty value means no file; an unreadable one is a fault and leaves field empty.
  auto file_key = [&](std::string_view key, std::string& field) {
    const Given* e = find(key);
    if (!e || e->value.empty()) return;
    if (const Status readable = CheckReadable(e->value); !readable) return fail(key, e->line, readable.Reason());
    field = e->value;
  };

  file_key("CA FILE", out.caFile);
  file_key("CERT FILE", out.certFile);
  file_key("KEY FILE", out.keyFile);
  // Told by what is given, not by what could be read: an unreadable file is its own fault.
  if (nonEmpty("CERT FILE") != nonEmpty("KEY FILE")) {
    const std::string_view missing = nonEmpty("CERT FILE") ? "KEY FILE" : "CERT FILE";
    fail(missing, find(missing == "CERT FILE" ? "KEY FILE" : "CERT FILE")->line,
         "a client certificate needs both CERT FILE and KEY FILE");
  }
  if (nonEmpty("CERT FILE") && !nonEmpty("CA FILE"))
    fail("CA FILE", find("CERT FILE")->line, "a client certificate needs TLS: CA FILE is missing");
  // The default port follows whether CA FILE is given: 8883 with TLS, else 1883. It is set before
  // PORT so that an explicit PORT wins.
  out.port = nonEmpty("CA FILE") ? 8883 : 1883;
  number("PORT", 1, 65535, out.port);
  number("SPOOL MESSAGES", 10, kMaxSpoolMessages, out.spoolMessages,
         "each message spooled holds about 35 bytes of memory");
  number("SPOOL MB", 1, kMaxSpoolMb, out.spoolMb, "the spool is read back whole at each start");
  number("BATCH READINGS", 1, 10000, out.batchReadings);
  number("BATCH MS", 0, 10000, out.batchMs);
  number("KEEPALIVE", 5, 3600, out.keepAlive);

  if (const Given* e = find("CLIENT ID")) {
    // Unlike the file keys, an empty CLIENT ID is a fault rather than the default.
    if (e->value.empty()) fail("CLIENT ID", e->line, "empty: leave the key out for koru-gateway-<site>");
    else if (e->value.size() > 128) fail("CLIENT ID", e->line, "longer than 128 bytes");
    else if (const Status text = CheckMqttText(e->value); !text)
      fail("CLIENT ID", e->line, "not an MQTT client identifier: " + text.Reason());
    else out.clientId = e->value;
  }
  if (const Given* e = find("CREDENTIALS FILE"); e && !e->value.empty()) {
    // The path is kept even when reading fails; the fault then makes ReadMqttSettings fail.
    out.credentialsFile = e->value;
    if (const Status read = ReadCredentials(e->value, out.user, out.password); !read)
      fail("CREDENTIALS FILE", e->line, read.Reason());
  }
  if (const Given* e = find("FRAMES")) {
    // On a word ParseOnOff does not know, out.frames keeps its default.
    if (!ParseOnOff(e->value, out.frames))
      fail("FRAMES", e->line, Format("\"%s\" is neither ON nor OFF", e->value.c_str()));
  }
  if (const Given* e = find("DISCOVERY")) {
    bool on = false;
    // The on/off words come first, so "1", "yes" or "off" can never be a prefix; OFF leaves the
    // prefix empty.
    if (ParseOnOff(e->value, on))
      out.discoveryPrefix = on ? std::string(kDefaultDiscoveryPrefix) : std::string();
    else if (const Status prefix = CheckDiscoveryPrefix(e->value); !prefix)
      fail("DISCOVERY", e->line,
           Format("\"%s\" is neither ON, OFF nor a discovery prefix: ", e->value.c_str()) + prefix.Reason());
    else
      out.discoveryPrefix = Cp1252ToUtf8(e->value);
  }
  if (const Given* e = find("ORDERS")) {
    // Names are split at commas and trimmed, so "north, south" gives "north" and "south". An empty
    // value gives no readers, and a trailing comma ends the loop without an empty name, but ",a"
    // or "a,,b" holds one and is a fault.
    std::string_view rest = e->value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view name = Trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (const Status level = CheckMqttTopicLevel(name); !level)
        fail("ORDERS", e->line, Format("reader \"%.*s\": %s", int(name.size()), name.data(), level.Reason().c_str()));
      else
        out.orderReaders.emplace_back(name);
    }
  }
  // out may be partly filled when faults is not empty.
  return faults;
}

}  // namespace koru
