#include "mqtt_payload.h"

#include <charconv>
#include <cmath>

#include "text.h"

namespace koru {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int64_t(yoe) + era * 400 + (m <= 2);
}

void PutDigits(std::string& out, uint64_t v, int width) {
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = char('0' + v % 10);
    v /= 10;
  } while (v || buf + sizeof buf - p < width);
  out.append(p, size_t(buf + sizeof buf - p));
}

void PutUnsigned(std::string& out, uint64_t v) { PutDigits(out, v, 1); }

void PutSigned(std::string& out, int64_t v) {
  if (v < 0) {
    out += '-';
    PutUnsigned(out, uint64_t(0) - uint64_t(v));
  } else {
    PutUnsigned(out, uint64_t(v));
  }
}

// A JSON string of Windows-1252 bytes: UTF-8, with the escapes the JSON library writes.
void PutString(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    AppendCp1252AsUtf8(out, bytes.substr(run, i - run));
    run = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\f': out += 'f'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      case '\t': out += 't'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  AppendCp1252AsUtf8(out, bytes.substr(run));
  out += '"';
}

// The shortest text that reads back as the same double, laid out as the JSON library lays
// it out: plain decimals while the point falls within 15 digits ("100.0", "0.001234"), else
// "1.2345678901234568e+17", "1e-07".
void PutDouble(std::string& out, double v) {
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  if (v == 0) {
    out += "0.0";
    return;
  }
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, size_t(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  const int k = int(digits.size());
  const int n = exp10 + 1;  // where the decimal point falls in the digits
  constexpr int kMaxExp = 15, kMinExp = -4;
  if (k <= n && n <= kMaxExp) {
    out += digits;
    out.append(size_t(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxExp) {
    out.append(digits, 0, size_t(n));
    out += '.';
    out.append(digits, size_t(n));
  } else if (kMinExp < n && n <= 0) {
    out += "0.";
    out.append(size_t(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    const int a = exp10 < 0 ? -exp10 : exp10;
    if (a < 10) out += '0';
    PutUnsigned(out, uint64_t(a));
  }
}

}  // namespace

void AppendIsoUtc(std::string& out, UtcTime t) {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  int64_t y;
  unsigned mo, d;
  CivilFromDays(days, y, mo, d);
  if (y < 0) {
    out += '-';
    y = -y;
  }
  PutDigits(out, uint64_t(y), 4);
  out += '-';
  PutDigits(out, mo, 2);
  out += '-';
  PutDigits(out, d, 2);
  out += 'T';
  PutDigits(out, uint64_t(rest / 3600000), 2);
  out += ':';
  PutDigits(out, uint64_t(rest / 60000 % 60), 2);
  out += ':';
  PutDigits(out, uint64_t(rest / 1000 % 60), 2);
  out += '.';
  PutDigits(out, uint64_t(rest % 1000), 3);
  out += 'Z';
}

std::string IsoUtc(UtcTime t) {
  std::string out;
  out.reserve(24);
  AppendIsoUtc(out, t);
  return out;
}

OwnedReading OwnedReading::From(const TagReading& r, std::string_view frame, UtcTime readAt, uint64_t seq) {
  OwnedReading o;
  o.kind = r.kind;
  o.id.assign(r.id);
  o.idNumber = r.idNumber;
  o.readerNumber = r.reader;
  o.level = r.level;
  o.hasValue = !std::isnan(r.value);
  o.value = o.hasValue ? r.value : 0;
  o.detail = r.detail;
  o.state = r.state;
  o.frame.assign(frame);
  o.readAt = readAt;
  o.seq = seq;
  return o;
}

namespace {
constexpr std::pair<uint32_t, const char*> kFlags[] = {
    {tag_state::kEntry, "entry"},
    {tag_state::kLowBattery, "lowBattery"},
    {tag_state::kInfoFlag, "infoFlag"},
    {tag_state::kManualAlarm, "manualAlarm"},
    {tag_state::kUnplugAlarm, "unplugAlarm"},
    {tag_state::kManDownAlarm, "manDownAlarm"},
    {tag_state::kImmobilityAlarm, "immobilityAlarm"},
};
}  // namespace

// Members in the JSON library's (sorted) order, so that the texts are alike.
void AppendReadingJson(std::string& out, std::string_view reader, const TagReading& r, std::string_view frame,
                       UtcTime readAt, uint64_t seq) {
  out += "{\"detail\":";
  PutUnsigned(out, r.detail);
  out += ",\"flags\":[";
  bool first = true;
  for (const auto& [bit, name] : kFlags) {
    if (!(r.state & bit)) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += '"';
  }
  out += "],\"frame\":";
  PutString(out, frame);
  out += ",\"id\":";
  PutString(out, r.id);
  out += ",\"idDecimal\":";
  PutUnsigned(out, r.idNumber);
  out += ",\"idHex\":\"";
  char hex[16];
  const auto h = std::to_chars(hex, hex + sizeof hex, r.idNumber, 16);
  for (char* p = hex; p != h.ptr; ++p) out += char(*p >= 'a' ? *p - 'a' + 'A' : *p);
  out += "\",\"kind\":";
  PutString(out, TagKindName(r.kind));
  out += ",\"level\":";
  if (r.level < 0) out += "null"; else PutSigned(out, r.level);
  out += ",\"reader\":";
  PutString(out, reader);
  out += ",\"readerNumber\":";
  if (r.reader < 0) out += "null"; else PutSigned(out, r.reader);
  out += ",\"seq\":";
  PutUnsigned(out, seq);
  out += ",\"state\":";
  PutUnsigned(out, r.state);
  out += ",\"time\":\"";
  AppendIsoUtc(out, readAt);
  out += "\",\"unit\":";
  PutString(out, MainValueUnit(r.kind));
  out += ",\"value\":";
  if (std::isfinite(r.value)) PutDouble(out, r.value); else out += "null";
  out += '}';
}

nlohmann::json ReadingJson(std::string_view reader, const OwnedReading& r) {
  using nlohmann::json;
  json flags = json::array();
  for (const auto& [bit, name] : kFlags)
    if (r.state & bit) flags.push_back(name);
  json j = {
      {"reader", Cp1252ToUtf8(reader)},
      {"seq", r.seq},
      {"time", IsoUtc(r.readAt)},
      {"kind", std::string(TagKindName(r.kind))},
      {"id", Cp1252ToUtf8(r.id)},
      {"idHex", Format("%X", r.idNumber)},
      {"idDecimal", r.idNumber},
      {"readerNumber", r.readerNumber < 0 ? json(nullptr) : json(r.readerNumber)},
      {"level", r.level < 0 ? json(nullptr) : json(r.level)},
      {"value", r.hasValue && std::isfinite(r.value) ? json(r.value) : json(nullptr)},
      {"unit", Cp1252ToUtf8(MainValueUnit(r.kind))},
      {"state", r.state},
      {"flags", std::move(flags)},
      {"detail", r.detail},
      {"frame", Cp1252ToUtf8(r.frame)},
  };
  return j;
}

nlohmann::json ReaderStatusJson(std::string_view reader, const ReaderStatusView& v, uint64_t spoolDropped, UtcTime now) {
  using nlohmann::json;
  auto rate = [](double x) { return std::isfinite(x) && x >= 0 ? x : 0.0; };
  return {
      {"reader", Cp1252ToUtf8(reader)},
      {"state", std::string(v.state)},
      {"since", IsoUtc(v.since)},
      {"lastFrame", v.lastFrame ? json(IsoUtc(*v.lastFrame)) : json(nullptr)},
      {"framesPerSecond", rate(v.framesPerSecond)},
      {"readingsPerSecond", rate(v.readingsPerSecond)},
      {"frames", v.frames},
      {"readings", v.readings},
      {"reconnects", v.reconnects},
      {"bytesDropped", v.bytesDropped},
      {"framesDropped", v.framesDropped},
      {"readingsDroppedFromSpool", spoolDropped},
      {"time", IsoUtc(now)},
  };
}

}  // namespace koru
