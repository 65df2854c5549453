/*
 * Builds the texts the MQTT output publishes: a reading's JSON written by hand into room reserved
 * up front, and, through the JSON library, a reading, a reader's status, Home Assistant discovery
 * configurations and a sensor tag's value. AppendReadingJson sizes the worst case, lets a Cursor
 * write every member in sorted key order with no checks, then shrinks the string to what was
 * written. Times go through CivilFromDays into ISO 8601 UTC with milliseconds, and doubles through
 * PutDouble, so both writers give the same text. Discovery ids are slugs of the names, with an
 * FNV-1a hash appended when a name had anything but letters and digits.
 */
#include "mqtt_payload.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <tuple>

#include "text.h"

namespace koru {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves the count to start at 0000-03-01, so that a leap day falls last in its year. Worked
  // example: z = 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, so d = 1, m = 1, y = 369 +
  // 1600 + 1 = 1970.
  z += 719468;
  // An era is 400 years of 146097 days; subtracting 146096 first makes the division round down for
  // days before the shift.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // mp counts months from March, so January and February (m <= 2) belong to the next year.
  y = int64_t(yoe) + era * 400 + (m <= 2);
}

// Writes into room made beforehand (see RoomFor): a reading's text without a size check or a call
// for each piece.
class Cursor {
 public:
  // The caller must have reserved enough room at `at`; no method checks the end.
  explicit Cursor(char* at) : p_(at) {}
  char* At() const { return p_; }
  template <size_t N>
  void Lit(const char (&text)[N]) {
    std::memcpy(p_, text, N - 1);
    p_ += N - 1;
  }
  void Char(char c) { *p_++ = c; }
  void Raw(std::string_view text) {
    std::memcpy(p_, text.data(), text.size());
    p_ += text.size();
  }
  // Fills a 24-byte buffer from the right, which holds any uint64 (20 digits). It pads with zeros
  // up to width, which is a minimum, not a cap: Digits(7, 2) gives "07" and Digits(2024, 2) gives
  // "2024".
  void Digits(uint64_t v, int width) {
    char buf[24];
    char* b = buf + sizeof buf;
    do {
      *--b = char('0' + v % 10);
      v /= 10;
    } while (v || buf + sizeof buf - b < width);
    const size_t n = size_t(buf + sizeof buf - b);
    std::memcpy(p_, b, n);
    p_ += n;
  }
  void Unsigned(uint64_t v) { Digits(v, 1); }
  void Signed(int64_t v) {
    if (v < 0) {
      Char('-');
      // The magnitude is taken in unsigned arithmetic, so INT64_MIN gives 9223372036854775808 with
      // no signed overflow.
      Unsigned(uint64_t(0) - uint64_t(v));
    } else {
      Unsigned(uint64_t(v));
    }
  }
  // A JSON string of Windows-1252 bytes: UTF-8, with the escapes the JSON library writes.
  void String(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    Char('"');
    size_t i = 0;
    // Each round copies a run of plain printable ASCII in one memcpy, then handles the single byte
    // that ended the run.
    while (i < bytes.size()) {
      size_t run = i;
      while (run < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[run]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++run;
      }
      std::memcpy(p_, bytes.data() + i, run - i);
      p_ += run - i;
      if (run == bytes.size()) break;
      const unsigned char c = static_cast<unsigned char>(bytes[run]);
      i = run + 1;
      if (c >= 0x80) {
        // A byte from 0x80 up is written as its UTF-8 form, and p_ moves past however many bytes
        // Cp1252ByteToUtf8 reports.
        p_ += Cp1252ByteToUtf8(c, p_);
        continue;
      }
      Char('\\');
      switch (c) {
        case '"': Char('"'); break;
        case '\\': Char('\\'); break;
        case '\b': Char('b'); break;
        case '\f': Char('f'); break;
        case '\n': Char('n'); break;
        case '\r': Char('r'); break;
        case '\t': Char('t'); break;
        default:
          Lit("u00");
          Char(kHex[c >> 4]);
          Char(kHex[c & 15]);
      }
    }
    Char('"');
  }
  // Room for String(bytes).
  static size_t RoomFor(std::string_view bytes) { return 2 + 6 * bytes.size(); }
  void Iso(UtcTime t);

 private:
  char* p_;
};

void Cursor::Iso(UtcTime t) {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Integer % truncates toward zero, so before 1970 rest is negative. It is moved into [0,
  // 86400000) and days is lowered: ms = -1 gives 1969-12-31T23:59:59.999Z.
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  int64_t y;
  unsigned mo, d;
  CivilFromDays(days, y, mo, d);
  // A negative year is written as its sign followed by at least four digits, so year 5 shows as
  // "0005".
  if (y < 0) {
    Char('-');
    y = -y;
  }
  Digits(uint64_t(y), 4);
  Char('-');
  Digits(mo, 2);
  Char('-');
  Digits(d, 2);
  Char('T');
  Digits(uint64_t(rest / 3600000), 2);
  Char(':');
  Digits(uint64_t(rest / 60000 % 60), 2);
  Char(':');
  Digits(uint64_t(rest / 1000 % 60), 2);
  Char('.');
  Digits(uint64_t(rest % 1000), 3);
  Char('Z');
}

// The shortest text that reads back as the same double, laid out as the JSON library lays
// it out: plain decimals while the point falls within 15 digits ("100.0", "0.001234"), else
// "1.2345678901234568e+17", "1e-07".
void PutDouble(std::string& out, double v) {
  // signbit also catches -0.0, which comes out as "-0.0".
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  if (v == 0) {
    out += "0.0";
    return;
  }
  char buf[40];
  // to_chars with a format and no precision gives the shortest digits that read back as the same
  // double.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, size_t(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  // The '+' of the exponent is skipped, because from_chars does not accept a leading plus.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  const int k = int(digits.size());
  // Worked examples: 100 is "1e+02", so k = 1 and n = 3, which gives "100.0". 1.5 gives k = 2, n =
  // 1, so "1.5". 0.001234 gives n = -2, so "0.001234". 1e-05 gives n = -4, which is not above
  // kMinExp, so the exponent form "1e-05".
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
    // The exponent has at least two digits, so 7 is written "07".
    if (a < 10) out += '0';
    out += std::to_string(a);
  }
}

}  // namespace

void AppendIsoUtc(std::string& out, UtcTime t) {
  // The longest text, a nine-digit year with its sign at the millisecond clock's range, is about
  // 30 bytes.
  char buf[32];
  Cursor c(buf);
  c.Iso(t);
  out.append(buf, c.At());
}

std::string IsoUtc(UtcTime t) {
  std::string out;
  out.reserve(24);
  AppendIsoUtc(out, t);
  return out;
}

// Copies a reading's views into owned strings, so it outlives the frame they pointed into.
OwnedReading OwnedReading::From(const TagReading& r, std::string_view frame, UtcTime readAt, uint64_t epoch,
                                uint64_t seq) {
  OwnedReading o;
  o.kind = r.kind;
  o.id.assign(r.id);
  o.idNumber = r.idNumber;
  o.readerNumber = r.reader;
  o.level = r.level;
  // A NaN value is kept as hasValue false with value 0. ReadingJson then writes null.
  o.hasValue = !std::isnan(r.value);
  o.value = o.hasValue ? r.value : 0;
  o.detail = r.detail;
  o.state = r.state;
  o.frame.assign(frame);
  o.readAt = readAt;
  o.epoch = epoch;
  o.seq = seq;
  return o;
}

namespace {
// Both writers list flags in this table's order, so the "flags" arrays are alike.
constexpr std::pair<uint32_t, const char*> kFlags[] = {
    {tag_state::kEntry, "entry"},
    {tag_state::kLowBattery, "lowBattery"},
    {tag_state::kInfoFlag, "infoFlag"},
    {tag_state::kManualAlarm, "manualAlarm"},
    {tag_state::kUnplugAlarm, "unplugAlarm"},
    {tag_state::kManDownAlarm, "manDownAlarm"},
    {tag_state::kImmobilityAlarm, "immobilityAlarm"},
};
// Each name needs its length plus two quotes and a comma.
constexpr size_t FlagsRoom() {
  size_t n = 0;
  for (const auto& flag : kFlags) n += std::char_traits<char>::length(flag.second) + 3;
  return n;
}
constexpr size_t kFlagsRoom = FlagsRoom();
}  // namespace

// Members in the JSON library's (sorted) order, so that the texts are alike.
void AppendReadingJson(std::string& out, std::string_view reader, const TagReading& r, std::string_view frame,
                       UtcTime readAt, uint64_t epoch, uint64_t seq) {
  const std::string_view kind = TagKindName(r.kind), unit = MainValueUnit(r.kind);
  // NaN and infinities have no JSON form: they become null. PutDouble handles only finite values.
  std::string value = "null";
  if (std::isfinite(r.value)) {
    value.clear();
    PutDouble(value, r.value);
  }
  // The names, numbers and time take less than 400 bytes; the texts at most 6 bytes a byte.
  const size_t room = 400 + kFlagsRoom + value.size() + Cursor::RoomFor(frame) + Cursor::RoomFor(r.id) +
                      Cursor::RoomFor(kind) + Cursor::RoomFor(reader) + Cursor::RoomFor(unit);
  const size_t at = out.size();
  // The string is grown once and written through a raw pointer; nothing may resize it until the
  // shrink at the end.
  out.resize(at + room);
  Cursor c(out.data() + at);
  c.Lit("{\"detail\":");
  c.Unsigned(r.detail);
  c.Lit(",\"epoch\":");
  c.Unsigned(epoch);
  c.Lit(",\"flags\":[");
  bool first = true;
  for (const auto& [bit, name] : kFlags) {
    if (!(r.state & bit)) continue;
    if (!first) c.Char(',');
    first = false;
    c.Char('"');
    c.Raw(name);
    c.Char('"');
  }
  c.Lit("],\"frame\":");
  c.String(frame);
  c.Lit(",\"id\":");
  c.String(r.id);
  c.Lit(",\"idDecimal\":");
  c.Unsigned(r.idNumber);
  c.Lit(",\"idHex\":\"");
  char hex[16];
  const auto h = std::to_chars(hex, hex + sizeof hex, r.idNumber, 16);
  // to_chars writes lowercase hex digits; they are raised to uppercase to match ReadingJson's
  // "%X".
  for (char* p = hex; p != h.ptr; ++p) c.Char(char(*p >= 'a' ? *p - 'a' + 'A' : *p));
  c.Lit("\",\"kind\":");
  c.String(kind);
  c.Lit(",\"level\":");
  // A negative level or reader number means unknown and is written as null.
  if (r.level < 0) c.Lit("null"); else c.Signed(r.level);
  c.Lit(",\"reader\":");
  c.String(reader);
  c.Lit(",\"readerNumber\":");
  if (r.reader < 0) c.Lit("null"); else c.Signed(r.reader);
  c.Lit(",\"seq\":");
  c.Unsigned(seq);
  c.Lit(",\"state\":");
  c.Unsigned(r.state);
  c.Lit(",\"time\":\"");
  c.Iso(readAt);
  c.Lit("\",\"unit\":");
  c.String(unit);
  c.Lit(",\"value\":");
  c.Raw(value);
  c.Char('}');
  out.resize(size_t(c.At() - out.data()));
}

// The JSON library's objects keep their keys sorted, so the order of this list does not change the
// text. It matches AppendReadingJson.
nlohmann::json ReadingJson(std::string_view reader, const OwnedReading& r) {
  using nlohmann::json;
  json flags = json::array();
  for (const auto& [bit, name] : kFlags)
    if (r.state & bit) flags.push_back(name);
  json j = {
      {"reader", Cp1252ToUtf8(reader)},
      {"epoch", r.epoch},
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

nlohmann::json ReaderStatusJson(std::string_view reader, const ReaderStatusView& v, uint64_t spoolDropped,
                                uint64_t epoch, UtcTime now, std::string_view availabilityTopic) {
  using nlohmann::json;
  // NaN, infinities and negative rates are published as 0.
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
      {"epoch", epoch},
      {"time", IsoUtc(now)},
      {"reason", v.reason.empty() ? json(nullptr) : json(Cp1252ToUtf8(v.reason))},
      {"availabilityTopic", std::string(availabilityTopic)},
  };
}

namespace {

// An empty name is not alphanumeric, so it gets the hash suffix in DiscoveryNodeId.
bool Alnum(std::string_view name) {
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return !name.empty();
}

// Letters and digits kept, anything else "_".
std::string Slug(std::string_view name) {
  std::string out;
  // Each byte on its own: a non-ASCII character of several bytes becomes several "_".
  for (char c : name) out += Alnum(std::string_view(&c, 1)) ? c : '_';
  return out;
}

// 32-bit FNV-1a over a, then a zero byte, then b. The zero byte makes the split between a and b
// count, so ("ab", "c") and ("a", "bc") hash differently.
uint32_t Fnv1a(std::string_view a, std::string_view b) {
  uint32_t h = 2166136261u;
  for (char c : a) h = (h ^ uint8_t(c)) * 16777619u;
  h = (h ^ 0u) * 16777619u;
  for (char c : b) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}

// How a kind's value shows in Home Assistant.
struct SensorKind {
  TagKind kind;
  const char* object;  // object id's start
  const char* name;
  const char* component;
  const char* deviceClass;  // nullptr: none
  const char* unit;         // nullptr: none
  const char* stateClass;   // nullptr: none (binary sensors)
};
// Only the kinds listed here get a Home Assistant sensor (KindHasSensor). For binary sensors,
// stateClass is null.
constexpr SensorKind kSensorKinds[] = {
    {TagKind::kHumidity, "humidity", "Humidity", "sensor", "humidity", "%", "measurement"},
    {TagKind::kTemperature, "temperature", "Temperature", "sensor", "temperature", "\u00B0C", "measurement"},
    {TagKind::kLux, "light", "Light", "sensor", "illuminance", "lx", "measurement"},
    {TagKind::kRux, "counter", "Counter", "sensor", nullptr, nullptr, "total_increasing"},
    {TagKind::kTiv, "rssi_bf", "RSSI BF", "sensor", nullptr, nullptr, "measurement"},
    {TagKind::kWq, "switch", "Switch", "binary_sensor", nullptr, nullptr, nullptr},
};

const SensorKind* SensorOf(TagKind kind) {
  for (const SensorKind& k : kSensorKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// Every entity is available only while the gateway's status JSON says "online" in its state field.
nlohmann::json GatewayAvailability(const DiscoveryTopics& t) {
  return {{"topic", t.topicPrefix + "gateway/status"}, {"value_template", "{{ value_json.state }}"}};
}

// What every entity of a reader's device carries.
nlohmann::json Entity(const DiscoveryTopics& t, std::string_view reader, const std::string& object, std::string name) {
  using nlohmann::json;
  // unique_id is node_object, so an object id must be unique within its reader's device.
  const std::string node = DiscoveryNodeId(t.site, reader);
  return {
      {"name", std::move(name)},
      {"unique_id", node + "_" + object},
      {"availability", json::array({GatewayAvailability(t)})},
      {"availability_mode", "all"},
      {"device",
       {{"identifiers", json::array({node})},
        {"name", Cp1252ToUtf8(t.site) + " " + Cp1252ToUtf8(reader)},
        {"model", "radio-tag reader"}}},
      {"origin", {{"name", "koru-gateway"}, {"sw_version", KORU_VERSION}}},
  };
}

std::string ConfigTopic(const DiscoveryTopics& t, std::string_view reader, std::string_view component,
                        const std::string& object) {
  return t.discoveryPrefix + "/" + std::string(component) + "/" + DiscoveryNodeId(t.site, reader) + "/" + object +
         "/config";
}

}  // namespace

std::string DiscoveryNodeId(std::string_view site, std::string_view reader) {
  std::string id = "koru_" + Slug(site) + "_" + Slug(reader);
  // Example: site "north-1" and reader "A" slug to "koru_north_1_A". Because the site had a '-',
  // "_" and eight hex digits of the hash follow, which tells it apart from a site named "north_1".
  if (!Alnum(site) || !Alnum(reader)) id += Format("_%08x", Fnv1a(site, reader));
  return id;
}

std::vector<TopicPayload> ReaderDiscovery(const DiscoveryTopics& t, std::string_view reader) {
  using nlohmann::json;
  // Every reader entity reads its value from this status topic, through value_template, and also
  // takes the whole status JSON as its attributes.
  const std::string status = t.topicPrefix + Cp1252ToUtf8(reader) + "/status";
  std::vector<TopicPayload> out;
  json state = Entity(t, reader, "state", "State");
  state["state_topic"] = status;
  state["value_template"] = "{{ value_json.state }}";
  state["device_class"] = "enum";
  state["options"] = {"connecting", "up", "down", "silent"};
  state["json_attributes_topic"] = status;
  out.emplace_back(ConfigTopic(t, reader, "sensor", "state"), state.dump());
  // The two rate sensors differ only in object id, name, status field and unit.
  for (const auto& [object, name, field, unit] :
       {std::tuple{"frames_per_second", "Frames per second", "framesPerSecond", "frames/s"},
        std::tuple{"readings_per_second", "Readings per second", "readingsPerSecond", "readings/s"}}) {
    json rate = Entity(t, reader, object, name);
    rate["state_topic"] = status;
    rate["value_template"] = std::string("{{ value_json.") + field + " }}";
    rate["unit_of_measurement"] = unit;
    rate["state_class"] = "measurement";
    out.emplace_back(ConfigTopic(t, reader, "sensor", object), rate.dump());
  }
  json last = Entity(t, reader, "last_frame", "Last frame");
  last["state_topic"] = status;
  last["value_template"] = "{{ value_json.lastFrame }}";
  last["device_class"] = "timestamp";
  out.emplace_back(ConfigTopic(t, reader, "sensor", "last_frame"), last.dump());
  return out;
}

bool KindHasSensor(TagKind kind) { return SensorOf(kind) != nullptr; }

std::string TagValueTopic(std::string_view topicPrefix, std::string_view reader, TagKind kind, std::string_view id) {
  std::string t(topicPrefix);
  t += Cp1252ToUtf8(reader);
  t += "/tag/";
  t += TagKindName(kind);
  t += '/';
  t += Cp1252ToUtf8(id);
  return t;
}

TopicPayload TagDiscovery(const DiscoveryTopics& t, std::string_view reader, TagKind kind, std::string_view id) {
  using nlohmann::json;
  // SensorOf returns null for kinds with no sensor. Callers must check KindHasSensor first.
  const SensorKind& k = *SensorOf(kind);
  std::string object = std::string(k.object) + "_" + Slug(id);
  // The hash covers the id alone, so two ids that slug alike, such as "a-b" and "a.b", get
  // different object ids.
  if (!Alnum(id)) object += Format("_%08x", Fnv1a(id, {}));
  json e = Entity(t, reader, object, std::string(k.name) + " " + Cp1252ToUtf8(id));
  // The tag's value only while its reader is up: a value from a reader down or silent is old.
  e["availability"].push_back({{"topic", t.topicPrefix + Cp1252ToUtf8(reader) + "/status"},
                               {"value_template", "{{ 'online' if value_json.state == 'up' else 'offline' }}"}});
  e["state_topic"] = TagValueTopic(t.topicPrefix, reader, kind, id);
  e["json_attributes_topic"] = e["state_topic"];
  // A binary sensor shows ON for any value other than 0 and OFF for 0 or null.
  if (std::string_view(k.component) == "binary_sensor") {
    e["value_template"] = "{{ 'ON' if value_json.value else 'OFF' }}";
  } else {
    e["value_template"] = "{{ value_json.value }}";
  }
  if (k.deviceClass) e["device_class"] = k.deviceClass;
  if (k.unit) e["unit_of_measurement"] = k.unit;
  if (k.stateClass) e["state_class"] = k.stateClass;
  return {ConfigTopic(t, reader, k.component, object), e.dump()};
}

// The retained payload of a tag's value topic. Its "value" member is what TagDiscovery's
// value_template reads, and null when the value is not finite.
nlohmann::json TagValueJson(std::string_view reader, TagKind kind, std::string_view id, double value, int level,
                            UtcTime readAt) {
  using nlohmann::json;
  return {
      {"reader", Cp1252ToUtf8(reader)},
      {"kind", std::string(TagKindName(kind))},
      {"id", Cp1252ToUtf8(id)},
      {"value", std::isfinite(value) ? json(value) : json(nullptr)},
      {"unit", Cp1252ToUtf8(MainValueUnit(kind))},
      {"level", level < 0 ? json(nullptr) : json(level)},
      {"time", IsoUtc(readAt)},
  };
}

}  // namespace koru
