/*
 * Reads the gateway's INI configuration into a GatewayConfig and a list of errors and warnings,
 * each with its file, line, section and key. CheckSections walks the sections once: each [GATEWAY]
 * and [READER name] key goes through a table of setters that parse and range-check one value,
 * while [MQTT] and [HTTP] entries are handed to their own parsers afterwards. Reader settings
 * collect in drafts that remember which keys were given and on which line, so that checks needing
 * several keys or several readers run after every section is read. Gateway-wide values are copied
 * into each reader at that point, and the errors are finally ordered by line.
 */
#include "gateway_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "host_address.h"
#include "ini_store.h"
#include "reader_mode.h"
#include "status.h"
#include "text.h"

namespace koru::gateway {
namespace {

constexpr const char* kGatewaySection = "GATEWAY";
constexpr const char* kReaderPrefix = "READER ";

// ASCII only: bytes outside a to z pass unchanged, so keys and choices match without regard to
// case only for ASCII letters.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// A trailing '\r' is dropped too, so a file saved with CRLF line ends gives the same values.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The whole trimmed text must be the number and lie within lo to hi, both included: "12x", "+5"
// and a value beyond long long are all refused, leaving *value untouched.
bool ParseInt(std::string_view text, long long lo, long long hi, long long* value) {
  text = Trim(text);
  if (text.empty()) return false;
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  *value = v;
  return true;
}

// Words are matched after trimming and in any case, so " yes " gives true; an unknown word leaves
// *value untouched and returns false.
bool ParseBool(std::string_view text, bool* value) {
  const std::string v = Upper(Trim(text));
  for (const char* yes : {"ENABLED", "YES", "ON", "TRUE", "1"})
    if (v == yes) return *value = true, true;
  for (const char* no : {"DISABLED", "NO", "OFF", "FALSE", "0"})
    if (v == no) return *value = false, true;
  return false;
}

// Where a share port listens: an address of this machine, never a name, which could stand for
// several addresses or change while the port listens.
Status ListenAddress(std::string_view text, std::string* address) {
  *address = std::string(Trim(text));
  // Anything not an IPv4 or IPv6 address is refused; *address holds the trimmed text even then.
  const HostKind kind = KindOfHost(*address);
  if (kind == HostKind::kIpv4 || kind == HostKind::kIpv6) return {};
  return Status::Failure("'" + *address + "' is not an IPv4 or IPv6 address (" +
                         (kind == HostKind::kName ? "a port listens on an address of this machine, not on a name; " : "") +
                         "0.0.0.0 or :: for every address)");
}

// What a key's value does to the settings: taken, or why not.
struct ReaderDraft {
  // The has-flags are set by the setters before the value is checked, so a refused SERIAL PORT,
  // TCP or READER MODE still counts as given in the later link and mode checks.
  ReaderConfig r;
  bool hasSerial = false, hasTcp = false, hasMode = false;
  std::map<std::string, int> lines;  // the line of each key given
};
using ReaderSetter = std::function<Status(ReaderDraft&, std::string_view)>;
using GatewaySetter = std::function<Status(GatewayConfig&, std::string_view)>;

template <typename T>
struct Choice {
  const char* text;
  T value;
};

// On no match the message lists the choices in table order, e.g. "'mark' is not one of NONE, ODD,
// EVEN".
template <typename T, size_t N>
Status Choose(std::string_view text, const Choice<T> (&choices)[N], T* value) {
  const std::string v = Upper(Trim(text));
  std::string names;
  for (const Choice<T>& c : choices) {
    if (v == c.text) {
      *value = c.value;
      return {};
    }
    names += names.empty() ? "" : ", ";
    names += c.text;
  }
  return Status::Failure("'" + std::string(Trim(text)) + "' is not one of " + names);
}

// The stored numbers are the positions in these tables; Describe reads them back with the same
// numbering.
constexpr Choice<int> kParities[] = {{"NONE", 0}, {"ODD", 1}, {"EVEN", 2}};
constexpr Choice<int> kStopBits[] = {{"1", 0}, {"1.5", 1}, {"2", 2}};
constexpr Choice<int> kFlowControls[] = {{"NONE", 0}, {"RTS/CTS", 1}, {"XON/XOFF", 2}};

Status Bool(std::string_view text, bool* field) {
  if (ParseBool(text, field)) return {};
  return Status::Failure("'" + std::string(Trim(text)) + "' is neither ENABLED nor DISABLED");
}

// The ranges passed in all fit in int, so the narrowing store keeps the value.
Status Int(std::string_view text, long long lo, long long hi, const char* what, int* field) {
  long long v = 0;
  if (!ParseInt(text, lo, hi, &v))
    return Status::Failure(Format("'%s' is not %s (%lld to %lld)", std::string(Trim(text)).c_str(), what, lo, hi));
  *field = int(v);
  return {};
}

// ADDRESS:PORT, HOST-NAME:PORT or [IPV6-ADDRESS]:PORT; a name is resolved at each connect.
Status HostPort(std::string_view text, std::string* host, int* port) {
  return SplitHostPort(Trim(text), host, port);
}

// Every key once: what it sets and how its value is read.
const std::map<std::string, ReaderSetter>& ReaderKeys() {
  // Built once on the first call; the keys are upper case to match the upper-cased key from the
  // file, and the map's order gives the alphabetic list in the unknown-key message.
  static const std::map<std::string, ReaderSetter> keys = {
      {"SERIAL PORT",
       [](ReaderDraft& d, std::string_view v) -> Status {
         d.hasSerial = true;
         if (Trim(v).empty()) return Status::Failure("the device path is empty");
         // The serial kind and path are taken only for a non-empty path.
         d.r.link.kind = LinkKind::kSerial;
         d.r.link.port = std::string(Trim(v));
         return {};
       }},
      {"SERIAL SPEED",
       [](ReaderDraft& d, std::string_view v) {
         return Int(v, 50, 4000000, "a speed in bits per second", &d.r.link.speed);
       }},
      {"SERIAL PARITY", [](ReaderDraft& d, std::string_view v) { return Choose(v, kParities, &d.r.link.parity); }},
      {"SERIAL STOP BITS", [](ReaderDraft& d, std::string_view v) { return Choose(v, kStopBits, &d.r.link.stopBits); }},
      {"SERIAL FLOW CONTROL",
       [](ReaderDraft& d, std::string_view v) { return Choose(v, kFlowControls, &d.r.link.handshake); }},
      {"TCP",
       [](ReaderDraft& d, std::string_view v) {
         d.hasTcp = true;
         // The kind is set before the address is checked; with both SERIAL PORT and TCP the later
         // key wins, which the both-links error reports anyway.
         d.r.link.kind = LinkKind::kTcp;
         return HostPort(v, &d.r.link.host, &d.r.link.tcpPort);
       }},
      {"READER MODE",
       [](ReaderDraft& d, std::string_view v) -> Status {
         d.hasMode = true;
         const int mode = ReaderModeFromName(Upper(Trim(v)));
         // Mode 0 means no name matched; the message names modes 1 to 12.
         if (mode == 0) {
           std::string names;
           for (int m = 1; m <= 12; ++m) names += (m > 1 ? ", " : "") + std::string(ReaderModeName(m));
           return Status::Failure("'" + std::string(Trim(v)) + "' is not a reader mode (" + names + ")");
         }
         d.r.pipeline.display.readerMode = mode;
         return {};
       }},
      {"FRAMING", [](ReaderDraft& d, std::string_view v) { return Bool(v, &d.r.pipeline.display.framing); }},
      {"BINARY", [](ReaderDraft& d, std::string_view v) { return Bool(v, &d.r.pipeline.display.binary); }},
      {"ANALYZE", [](ReaderDraft& d, std::string_view v) { return Bool(v, &d.r.pipeline.display.analyze); }},
      {"TIMESTAMP", [](ReaderDraft& d, std::string_view v) { return Bool(v, &d.r.pipeline.display.timeStamp); }},
      {"LUX FACTOR",
       [](ReaderDraft& d, std::string_view v) -> Status {
         const std::string t(Trim(v));
         char* end = nullptr;
         const double f = std::strtod(t.c_str(), &end);
         // A trailing character, an infinity or NaN is refused, so "2.5" is taken while "0",
         // "2.5x" and "1e9" are not.
         if (t.empty() || *end != '\0' || !std::isfinite(f) || f <= 0 || f > 1000)
           return Status::Failure("'" + t + "' is not a factor (a number above 0, at most 1000)");
         d.r.pipeline.luxDivisionFactor = float(f);
         return {};
       }},
      {"FIELD MODEL",
       [](ReaderDraft& d, std::string_view v) -> Status {
         d.r.pipeline.fieldModel = std::string(Trim(v));
         return {};
       }},
      {"LOG", [](ReaderDraft& d, std::string_view v) { return Bool(v, &d.r.log); }},
      {"SILENCE LIMIT",
       [](ReaderDraft& d, std::string_view v) {
         // 0 to a week (604800 s); Describe shows 0 as no silence alarm.
         return Int(v, 0, 7 * 86400, "a number of seconds", &d.r.silenceLimitS);
       }},
      {"SHARE PORT", [](ReaderDraft& d, std::string_view v) { return Int(v, 0, 65535, "a port", &d.r.sharePort); }},
      {"SHARE CLIENTS",
       [](ReaderDraft& d, std::string_view v) {
         // At least 1 here; a reader that leaves the key out keeps 0 and takes the gateway's count
         // in CheckSections.
         return Int(v, 1, kMaxShareClients, "a number of clients", &d.r.shareClients);
       }},
      {"SHARE ADDRESS", [](ReaderDraft& d, std::string_view v) { return ListenAddress(v, &d.r.shareAddress); }},
  };
  return keys;
}

const std::map<std::string, GatewaySetter>& GatewayKeys() {
  static const std::map<std::string, GatewaySetter> keys = {
      {"SITE",
       [](GatewayConfig& g, std::string_view v) -> Status {
         g.site = std::string(Trim(v));
         if (g.site.empty()) return Status::Failure("the site name is empty");
         // It is a level of every MQTT topic and part of the client identifier: a name the
         // broker would refuse is refused here, MQTT or not, rather than at a later start.
         if (const Status level = CheckMqttTopicLevel(g.site); !level)
           return Status::Failure("'" + g.site + "' cannot name the site (koru/<site>/... in MQTT): " + level.Reason());
         return {};
       }},
      {"STATE FOLDER",
       [](GatewayConfig& g, std::string_view v) -> Status {
         g.stateFolder = std::string(Trim(v));
         // After the empty check, trailing slashes are stripped but a lone "/" is kept, so
         // "/var/koru//" becomes "/var/koru".
         if (g.stateFolder.empty()) return Status::Failure("the folder is empty");
         while (g.stateFolder.size() > 1 && g.stateFolder.back() == '/') g.stateFolder.pop_back();
         return {};
       }},
      {"KEEP DAYS",
       [](GatewayConfig& g, std::string_view v) { return Int(v, 1, 36600, "a number of days", &g.keepDays); }},
      {"SHARE ADDRESS", [](GatewayConfig& g, std::string_view v) { return ListenAddress(v, &g.shareAddress); }},
      {"SHARE CLIENT BUFFER",
       [](GatewayConfig& g, std::string_view v) -> Status {
         // The value is in KiB and shifted into bytes, e.g. 64 becomes 65536; on a refused value
         // the field is left as it was.
         int kb = 0;
         Status taken = Int(v, kMinShareClientBufferKib, kMaxShareClientBufferKib, "a size in KiB", &kb);
         if (taken) g.shareClientBufferBytes = size_t(kb) << 10;
         return taken;
       }},
      {"SHARE CLIENTS",
       [](GatewayConfig& g, std::string_view v) {
         return Int(v, 1, kMaxShareClients, "a number of clients", &g.shareClients);
       }},
  };
  return keys;
}

// The store's lines, and what a file written by hand holds besides: comments, the editor's
// byte-order mark, and sections left empty, which are checked like the others.
constexpr IniSyntax kConfigSyntax{.comments = true, .byteOrderMark = true, .emptySections = true};

// Two listening addresses that one port cannot hold twice: the same address, or one of them
// every address of the other's family (:: listens on IPv4 too, see SharePort::Listen).
bool ListensOnTheSame(const std::string& a, const std::string& b) {
  const std::string x = CanonicalHost(a), y = CanonicalHost(b);
  // Compared in canonical form; "::" on either side clashes with any address.
  if (x == y || x == "::" || y == "::") return true;
  const bool v4x = KindOfHost(x) == HostKind::kIpv4, v4y = KindOfHost(y) == HostKind::kIpv4;
  return (x == "0.0.0.0" && v4y) || (y == "0.0.0.0" && v4x);
}

// What no single value shows: readers on one device or one share port, and a site name that
// works but is a trap. Devices are compared as written (a name is not resolved here).
void CheckAcross(std::vector<ReaderDraft>& drafts, std::map<std::string, int>& gatewayLines, ConfigResult& result) {
  const GatewayConfig& g = result.config;
  auto error = [&](int line, const ReaderConfig& r, const char* key, const std::string& what) {
    result.errors.push_back({g.file, line, std::string(kReaderPrefix) + r.name, key, what});
  };
  for (size_t i = 0; i < drafts.size(); ++i) {
    ReaderDraft& d = drafts[i];
    const ReaderConfig& r = d.r;
    // Each reader is compared only with those before it, so of two clashing readers the later one
    // is reported, naming the earlier one's line.
    for (size_t j = 0; j < i; ++j) {
      const ReaderDraft& e = drafts[j];
      const ReaderConfig& o = e.r;
      // Only readers with exactly one kind of link are compared; a reader with both or none has
      // its own error.
      if (d.hasTcp && e.hasTcp && !d.hasSerial && !e.hasSerial && r.link.tcpPort == o.link.tcpPort &&
          CanonicalHost(r.link.host) == CanonicalHost(o.link.host)) {
        error(d.lines["TCP"], r, "TCP",
              Format("%s is reader %s's already (line %d): a device takes one connection",
                     HostPortText(r.link.host, r.link.tcpPort).c_str(), o.name.c_str(), e.lines.at("TCP")));
        // One device clash per reader is enough; the later earlier readers are not looked at.
        break;
      }
      if (d.hasSerial && e.hasSerial && !d.hasTcp && !e.hasTcp && r.link.port == o.link.port) {
        error(d.lines["SERIAL PORT"], r, "SERIAL PORT",
              Format("%s is reader %s's already (line %d)", r.link.port.c_str(), o.name.c_str(),
                     e.lines.at("SERIAL PORT")));
        break;
      }
    }
    // A share port of 0 skips the loop, so unshared readers never clash.
    for (size_t j = 0; j < i && r.sharePort; ++j) {
      const ReaderDraft& e = drafts[j];
      if (e.r.sharePort != r.sharePort || !ListensOnTheSame(r.shareAddress, e.r.shareAddress)) continue;
      error(d.lines["SHARE PORT"], r, "SHARE PORT",
            Format("port %d on %s is shared by reader %s already (line %d)", r.sharePort, r.shareAddress.c_str(),
                   e.r.name.c_str(), e.lines.at("SHARE PORT")));
      break;
    }
  }
  // Legal in a topic, but every subscriber must then quote it, and a broker's access list may
  // not take it: said, not refused.
  if (g.site.find(' ') != std::string::npos && gatewayLines.count("SITE"))
    result.warnings.push_back({g.file, gatewayLines["SITE"], kGatewaySection, "SITE",
                               "'" + g.site + "' holds a space, which goes into every MQTT topic (koru/" + g.site +
                                   "/...) and the client identifier; a name with '-' or '_' is easier to subscribe to",
                               true});
}

}  // namespace

// 1 to 64 characters from letters, digits, '.', '_' and '-', not starting with '.' or '-':
// "hall-2" passes, ".hidden" and "-x" do not; the name goes into the reader's log file names.
bool ValidReaderName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Every setting is compared but line, so a reader that only moved within the file is equal to its
// earlier self.
bool ReaderConfig::operator==(const ReaderConfig& o) const {
  const LinkSettings &a = link, &b = o.link;
  const DisplayOptions &da = pipeline.display, &db = o.pipeline.display;
  return name == o.name && a.kind == b.kind && a.port == b.port && a.speed == b.speed && a.parity == b.parity &&
         a.stopBits == b.stopBits && a.handshake == b.handshake && a.host == b.host && a.tcpPort == b.tcpPort &&
         da.framing == db.framing && da.binary == db.binary && da.analyze == db.analyze &&
         da.timeStamp == db.timeStamp && da.readerMode == db.readerMode &&
         pipeline.luxDivisionFactor == o.pipeline.luxDivisionFactor && pipeline.fieldModel == o.pipeline.fieldModel &&
         log == o.log && silenceLimitS == o.silenceLimitS && sharePort == o.sharePort &&
         shareAddress == o.shareAddress && shareClients == o.shareClients && logFolder == o.logFolder &&
         shareClientBufferBytes == o.shareClientBufferBytes;
}

std::string ReaderConfig::Describe() const {
  std::string text = name + ": ";
  if (link.kind == LinkKind::kSerial) {
    // "NOE"[parity % 3] gives N, O or E, so parity 2 reads "8E"; stop bits 0, 1 and 2 read 1, 1.5
    // and 2, as in kStopBits.
    text += Format("serial %s %d 8%c%s%s", link.port.c_str(), link.speed, "NOE"[link.parity % 3],
                   link.stopBits == 0 ? "1" : link.stopBits == 1 ? "1.5" : "2",
                   link.handshake == 1 ? " RTS/CTS" : link.handshake == 2 ? " XON/XOFF" : "");
  } else {
    text += "tcp " + HostPortText(link.host, link.tcpPort);
  }
  const DisplayOptions& d = pipeline.display;
  text += ", " + std::string(ReaderModeName(d.readerMode));
  text += d.framing ? ", framing" : ", no framing";
  if (d.binary) text += ", binary";
  text += d.analyze ? ", analyze" : ", no analysis";
  if (d.timeStamp) text += ", time stamps";
  if (d.readerMode == kLux) text += Format(", LUX factor %g", double(pipeline.luxDivisionFactor));
  if (!pipeline.fieldModel.empty()) text += ", field model " + pipeline.fieldModel;
  text += log ? ", log " + logFolder + "/" + name + "_YYYY-MM-DD.csv" : ", no log";
  text += silenceLimitS ? Format(", silent after %d s", silenceLimitS) : std::string(", no silence alarm");
  if (sharePort)
    text += ", shared on " + HostPortText(shareAddress, sharePort) +
            Format(" (%d clients of %zu KiB at most)", shareClients, shareClientBufferBytes >> 10);
  return text;
}

// Builds "file:line: warning: [section] key: what", leaving out each part that is 0 or empty, and
// escapes the whole through ShownBytes, so bytes copied from the file cannot reach a terminal raw.
std::string ConfigError::Text() const {
  std::string text = file;
  if (line > 0) text += ":" + std::to_string(line);
  text += warning ? ": warning: " : ": ";
  if (!section.empty()) text += "[" + section + "] ";
  if (!key.empty()) text += key + ": ";
  return ShownBytes(text + what);
}

// Printable ASCII passes, a newline only with keepLineBreaks; any other byte that does not start a
// whole, allowed UTF-8 character is written as \xHH.
std::string ShownBytes(std::string_view text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7F) || (c == '\n' && keepLineBreaks)) {
      out += char(c);
      ++i;
      continue;
    }
    // A whole UTF-8 character passes, unless it is a control character (U+0080 to U+009F).
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The lead byte keeps its low 5, 4 or 3 bits for lengths 2, 3 and 4 (0x7F shifted right by the
    // length).
    uint32_t cp = length ? c & (0x7Fu >> length) : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // C1 controls, overlong three- and four-byte forms, values past U+10FFFF and surrogates are
    // refused: C2 85 (U+0085) comes out as "\xC2\x85".
    whole = whole && cp > 0x9F && !(length == 3 && cp < 0x800) && !(length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
            !(cp >= 0xD800 && cp <= 0xDFFF);
    if (whole) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only the lead byte is escaped; the bytes after it are looked at one by one on the next
      // turns.
      out += Format("\\x%02X", c);
      ++i;
    }
  }
  return out;
}

namespace {

ConfigResult CheckSections(const std::vector<CIniEx::Section>& sections, const std::string& file) {
  ConfigResult result;
  GatewayConfig& g = result.config;
  g.file = file;
  auto error = [&](int line, const std::string& section, const std::string& key, const std::string& what) {
    result.errors.push_back({file, line, section, key, what});
  };

  std::vector<ReaderDraft> drafts;
  std::set<std::string> seenReaders;
  std::map<std::string, int> gatewayLines;  // the line of each [GATEWAY] key given
  bool seenGateway = false;
  const CIniEx::Section* mqtt = nullptr;
  const CIniEx::Section* http = nullptr;

  for (const CIniEx::Section& s : sections) {
    const std::string& section = s.name;  // as written
    enum { kNone, kGateway, kReader, kMqtt, kHttp, kUnknown } in = kUnknown;
    const std::string upper = Upper(section);
    if (s.line == 0) {
      in = kNone;  // entries before any header
    } else if (upper == kGatewaySection) {
      in = kGateway;
      if (seenGateway) error(s.line, section, {}, "the section is given twice");
      seenGateway = true;
    } else if (upper.rfind(kReaderPrefix, 0) == 0) {
      in = kReader;
      // The name as written, after "READER " and trimmed.
      const std::string name(Trim(std::string_view(section).substr(std::string_view(kReaderPrefix).size())));
      if (!ValidReaderName(name)) {
        error(s.line, section, {}, "'" + name +
                                       "' is not a reader name (letters, digits, '.', '_' and '-', at most 64, "
                                       "not starting with '.' or '-')");
      } else if (!seenReaders.insert(Upper(name)).second) {
        error(s.line, section, {}, "a reader named '" + name + "' is given twice");
      }
      // A draft is pushed even for a bad or repeated name, so the section's keys still have a
      // draft to fill and are still checked; framing and analysis start on, the mode at 0 until
      // READER MODE sets it.
      drafts.push_back({});
      drafts.back().r.name = name;
      drafts.back().r.line = s.line;
      drafts.back().r.pipeline.display.framing = true;
      drafts.back().r.pipeline.display.analyze = true;
      drafts.back().r.pipeline.display.readerMode = 0;
    } else if (upper == kMqttSection) {
      // Its keys are read below by the MQTT settings' own reader.
      in = kMqtt;
      // Only the first such section is kept; a second is reported and its keys are not read.
      if (mqtt) error(s.line, section, {}, "the section is given twice");
      else mqtt = &s;
    } else if (upper == kHttpSection) {
      // As [MQTT]: read below by its own reader.
      in = kHttp;
      if (http) error(s.line, section, {}, "the section is given twice");
      else http = &s;
    } else {
      error(s.line, section, {}, "unknown section (GATEWAY, READER name, MQTT or HTTP)");
    }
    if (in == kUnknown || in == kMqtt || in == kHttp) continue;  // reported already, or read below
    std::set<std::string> seenKeys;
    for (const CIniEx::Entry& e : s.entries) {
      const std::string written(Trim(e.key));
      const std::string key = Upper(written);
      if (in == kNone) {
        error(e.line, {}, written, "a key before any section");
        continue;
      }
      if (!e.hasValue) {
        error(e.line, section, written, "a line without '=' (KEY=VALUE)");
        continue;
      }
      // Repeated keys are matched in any case; the repeat is reported and not applied.
      if (!seenKeys.insert(key).second) {
        error(e.line, section, written, "the key is given twice in this section");
        continue;
      }
      Status taken;
      if (in == kGateway) {
        const auto it = GatewayKeys().find(key);
        if (it == GatewayKeys().end()) {
          std::string names;
          for (const auto& [k, setter] : GatewayKeys()) names += (names.empty() ? "" : ", ") + k;
          taken = Status::Failure("unknown key (" + names + ")");
        } else {
          taken = it->second(g, e.value);
          // The line is kept even for a refused value, so later checks can point at it.
          gatewayLines[key] = e.line;
        }
      } else {
        const auto it = ReaderKeys().find(key);
        if (it == ReaderKeys().end()) {
          std::string names;
          for (const auto& [k, setter] : ReaderKeys()) names += (names.empty() ? "" : ", ") + k;
          taken = Status::Failure("unknown key (" + names + ")");
        } else {
          // The back draft is this section's, since each reader section pushes its draft before
          // its entries are read.
          ReaderDraft& reader = drafts.back();
          taken = it->second(reader, e.value);
          reader.lines[key] = e.line;
        }
      }
      if (!taken) error(e.line, section, written, taken.Reason());
    }
  }

  // Each share port holds at most its clients' buffers: kept within kMaxSharePortBytes so that
  // the gateway's memory has a bound whatever clients do.
  auto portHolds = [](int clients, size_t buffer) { return size_t(clients) * buffer; };
  // E.g. 8 clients of 1024 KiB could hold 8 MiB.
  auto tooMuch = [](int clients, size_t buffer) {
    return Format("%d clients of %zu KiB could hold %zu MiB; a share port holds %zu MiB at most "
                  "(SHARE CLIENTS x SHARE CLIENT BUFFER)",
                  clients, buffer >> 10, (size_t(clients) * buffer) >> 20, kMaxSharePortBytes >> 20);
  };
  if (portHolds(g.shareClients, g.shareClientBufferBytes) > kMaxSharePortBytes) {
    const bool bufferGiven = gatewayLines.count("SHARE CLIENT BUFFER") > 0;
    const std::string key = bufferGiven ? "SHARE CLIENT BUFFER" : "SHARE CLIENTS";
    error(gatewayLines[key], std::string(kGatewaySection), key, tooMuch(g.shareClients, g.shareClientBufferBytes));
  }
  for (ReaderDraft& d : drafts) {
    ReaderConfig& r = d.r;
    const std::string sec = std::string(kReaderPrefix) + r.name;
    // Equal flags mean both links or neither.
    if (d.hasSerial == d.hasTcp)
      error(r.line, sec, d.hasSerial ? "TCP" : "SERIAL PORT",
            d.hasSerial ? "a reader has a serial port or a TCP address, not both" : "the reader has no link (SERIAL PORT or TCP)");
    if (!d.hasMode) error(r.line, sec, "READER MODE", "the reader has no reader mode");
    // Done only after every section is read, since [GATEWAY] may come after the readers: the share
    // address falls back to the gateway's, while the log folder and buffer size are always the
    // gateway's.
    if (r.shareAddress.empty()) r.shareAddress = g.shareAddress;
    r.logFolder = g.stateFolder;
    r.shareClientBufferBytes = g.shareClientBufferBytes;
    if (r.shareClients == 0) {
      r.shareClients = g.shareClients;
    } else if (portHolds(r.shareClients, r.shareClientBufferBytes) > kMaxSharePortBytes) {
      error(d.lines["SHARE CLIENTS"], sec, "SHARE CLIENTS", tooMuch(r.shareClients, r.shareClientBufferBytes));
    }
    // Readers are kept even with errors; the result carries both.
    g.readers.push_back(r);
  }
  // Runs after the defaults are filled in, so share addresses are compared as the readers will use
  // them.
  CheckAcross(drafts, gatewayLines, result);
  if (mqtt) {
    for (const MqttSettingsFault& f : ParseMqttSettings(mqtt->entries, g.mqtt))
      error(f.line, std::string(kMqttSection), f.key, f.why);
  }
  // Unlike [MQTT], the HTTP settings are parsed even without a section, with an empty entry list.
  for (const HttpSettingsFault& f : ParseHttpSettings(http ? http->entries : std::vector<SectionEntry>(), g.http))
    error(f.line, std::string(kHttpSection), f.key, f.why);
  // An empty file, with no sections, gets no error here.
  if (!sections.empty() && !seenGateway && drafts.empty()) error(0, {}, {}, "no [GATEWAY] or [READER name] section");
  // Listed as the file reads, whichever section's reader found them.
  std::stable_sort(result.errors.begin(), result.errors.end(),
                   [](const ConfigError& a, const ConfigError& b) { return a.line < b.line; });
  return result;
}

}  // namespace

ConfigResult ParseGatewayConfig(const std::string& content, const std::string& file) {
  return CheckSections(CIniEx::Parse(content, kConfigSyntax), file);
}

ConfigResult LoadGatewayConfig(const std::string& path) {
  CIniEx store;
  if (!store.Open(path, kConfigSyntax)) {
    ConfigResult result;
    result.config.file = path;
    // A failed open with no error text is reported as a missing file.
    result.errors.push_back({path, 0, {}, {}, store.Error().empty() ? "the file does not exist" : LowerFirst(store.Error())});
    return result;
  }
  return CheckSections(store.Sections(), path);
}

}  // namespace koru::gateway
