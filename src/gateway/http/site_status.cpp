/*
 * Renders a SiteStatus in three forms: a JSON document, a text exposition of metrics with HELP and
 * TYPE lines, and a one-line MQTT summary. JsonText and Exposition append straight into one
 * reserved string instead of building a tree. StatusSnapshot renders each document at most once
 * per snapshot, on first request, through std::call_once, and hands out the same string
 * afterwards.
 */
#include "site_status.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <cmath>

#include "gateway_clock.h"
#include "mqtt_payload.h"
#include "text.h"

namespace koru::gateway {

namespace {

// Rates to the hundredth: what a person reads, and what a machine needs of a one-second rate.
double Rate(double perSecond) { return std::round(perSecond * 100) / 100; }

// A label value of the text exposition format: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  // A reader named dock"1 comes out as dock\"1 inside the label's quotes.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Each family writes its HELP and TYPE lines once, then its samples as name{labels} value. labels
// is the inner text, and an empty one leaves out the braces.
class Exposition {
 public:
  explicit Exposition(size_t reserve) { out_.reserve(reserve); }
  void Family(const char* name, const char* type, const char* help) {
    out_ += Format("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
  }
  void Sample(const char* name, const std::string& labels, uint64_t value) {
    Head(name, labels);
    out_ += std::to_string(value);
    out_ += '\n';
  }
  void Sample(const char* name, const std::string& labels, double value) {
    Head(name, labels);
    char buf[32];
    // Reals always get three decimals, so 0.25 prints 0.250; a negative snprintf result appends
    // nothing.
    const int n = std::snprintf(buf, sizeof buf, "%.3f\n", value);
    out_.append(buf, size_t(std::max(n, 0)));
  }
  std::string Take() { return std::move(out_); }

 private:
  void Head(const char* name, const std::string& labels) {
    out_ += name;
    if (!labels.empty()) {
      out_ += '{';
      out_ += labels;
      out_ += '}';
    }
    out_ += ' ';
  }
  std::string out_;
};

// Each reader, and the MQTT link, gets one sample per listed state: 1 where the text equals its
// state, 0 elsewhere. A state that is not listed therefore gives all zeros.
constexpr const char* kReaderStates[] = {"connecting", "up", "down", "silent"};
constexpr const char* kMqttStates[] = {"off", "down", "connecting", "connected", "disconnected"};

}  // namespace

// Keeps at most keep bytes. Control bytes and 0x7F become \xHH in upper-case hex; any other byte
// goes through Cp1252ByteToUtf8, which fills utf8 and returns how many bytes to append. A cut
// frame ends in an ellipsis: keep 3 of "ABCDE" shows "ABC…".
std::string ShownFrame(std::string_view bytes, size_t keep) {
  std::string out;
  const std::string_view kept = bytes.substr(0, keep);
  for (unsigned char c : kept) {
    if (c < 0x20 || c == 0x7F) {
      out += Format("\\x%02X", c);
    } else {
      char utf8[4];
      out.append(utf8, Cp1252ByteToUtf8(c, utf8));
    }
  }
  if (bytes.size() > keep) out += "\u2026";
  return out;
}

namespace {

// The document is written straight into one string: a site's page is scraped every second, and
// a tree of values built and walked for it cost as much as the readers' own JSON. Its strings
// are UTF-8 already (made so when the facts were gathered); they are escaped as the JSON library
// escapes them, which the tests compare this writer with.
class JsonText {
 public:
  explicit JsonText(size_t reserve) { out_.reserve(reserve); }
  // first_ says whether the next value goes without a comma: Key and Open set it, and Close and
  // every value clear it. Open('{'), Key("a"), Unsigned(1), Key("b") writes {"a":1,"b":.
  JsonText& Key(std::string_view key) {
    Comma();
    out_ += '"';
    out_ += key;
    out_ += "\":";
    first_ = true;  // the value follows without a comma
    return *this;
  }
  void Open(char brace) {
    Comma();
    out_ += brace;
    first_ = true;
  }
  void Close(char brace) {
    out_ += brace;
    first_ = false;
  }
  void String(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    Comma();
    out_ += '"';
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // Bytes from 0x20 up, other than quote and backslash, pass unchanged, UTF-8 sequences
      // included. Each run of them is copied in one append when an escape or the end comes.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text, from, i - from);
      from = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 15];
      }
    }
    out_.append(text, from, std::string_view::npos);
    out_ += '"';
  }
  void Time(int64_t ms) {
    // A time of 0 means not set and is written as null.
    if (!ms) return Null();
    Comma();
    out_ += '"';
    AppendIsoUtc(out_, UtcTime(std::chrono::milliseconds(ms)));
    out_ += '"';
  }
  void Unsigned(uint64_t v) { Number(v); }
  void Signed(int64_t v) { Number(v); }
  void Real(double v) { Number(v); }
  void Null() {
    Comma();
    out_ += "null";
  }
  std::string Take() { return std::move(out_); }

 private:
  // to_chars without a format gives the shortest text that reads back the same value, so 12.34
  // prints 12.34 and 2.0 prints 2.
  template <typename T>
  void Number(T v) {
    Comma();
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, ec == std::errc() ? end : buf);
  }
  void Comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string StatusJson(const SiteStatus& s) {
  // Reserves 512 bytes plus 400 per reader: three readers reserve 1712.
  JsonText j(512 + 400 * s.readers.size());
  j.Open('{');
  j.Key("site").String(s.site);
  j.Key("version").String(s.version);
  j.Key("time").Time(s.atMs);
  j.Key("startedAt").Time(s.startedMs);
  j.Key("worstLoopLatenessMs").Signed(s.worstLatenessMs);
  const MqttFacts& m = s.mqtt;
  j.Key("mqtt").Open('{');
  j.Key("state").String(m.state);
  j.Key("since").Time(m.sinceMs);
  // broker is null while MQTT is off, and reason is null while empty; a reader's reason is always
  // written as a string.
  if (m.On()) j.Key("broker").String(m.broker);
  else j.Key("broker").Null();
  if (m.reason.empty()) j.Key("reason").Null();
  else j.Key("reason").String(m.reason);
  // The nine counters follow in this order, each as an unsigned number.
  const std::pair<std::string_view, uint64_t> counts[] = {
      {"spooledMessages", m.spooledMessages},       {"spooledBytes", m.spooledBytes},
      {"inFlight", m.inFlight},                     {"batchedReadings", m.batchedReadings},
      {"publishedMessages", m.publishedMessages},   {"acknowledgedMessages", m.acknowledgedMessages},
      {"droppedMessages", m.droppedMessages},       {"droppedReadings", m.droppedReadings},
      {"refusedMessages", m.refusedMessages}};
  for (const auto& [key, value] : counts) j.Key(key).Unsigned(value);
  j.Close('}');
  j.Key("readers").Open('[');
  for (const ReaderFacts& r : s.readers) {
    j.Open('{');
    j.Key("name").String(r.name);
    j.Key("link").String(r.link);
    j.Key("state").String(r.state);
    j.Key("reason").String(r.reason);
    j.Key("since").Time(r.sinceMs);
    j.Key("framesPerSecond").Real(Rate(r.framesPerS));
    j.Key("readingsPerSecond").Real(Rate(r.readingsPerS));
    // lastFrame is an object only when lastFrameMs is non-zero; otherwise it is null.
    if (r.lastFrameMs) {
      j.Key("lastFrame").Open('{');
      j.Key("time").Time(r.lastFrameMs);
      j.Key("text").String(r.lastFrameText);
      j.Close('}');
    } else {
      j.Key("lastFrame").Null();
    }
    j.Key("frames").Unsigned(r.frames);
    j.Key("readings").Unsigned(r.readings);
    j.Key("bytes").Unsigned(r.bytes);
    j.Key("reconnects").Unsigned(r.reconnects);
    j.Key("orderBytesNotSent").Unsigned(r.orderBytesNotSent);
    j.Key("log").Open('{');
    j.Key("state").String(r.logState);
    j.Key("linesNotLogged").Unsigned(r.linesNotLogged);
    j.Close('}');
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  return j.Take() + "\n";
}

std::string StatusMetrics(const SiteStatus& s) {
  Exposition e(2048 + 600 * s.readers.size());
  std::vector<std::string> labels;
  labels.reserve(s.readers.size());
  // Each reader's label text is built once and reused by every family, so reader i has the same
  // label everywhere.
  for (const ReaderFacts& r : s.readers) labels.push_back("reader=\"" + LabelValue(r.name) + "\"");
  e.Family("koru_gateway_info", "gauge", "The gateway's site and version (always 1).");
  e.Sample("koru_gateway_info", "site=\"" + LabelValue(s.site) + "\",version=\"" + LabelValue(s.version) + "\"",
           uint64_t(1));
  e.Family("koru_gateway_start_time_seconds", "gauge", "When the gateway started, in seconds since 1970-01-01 UTC.");
  // Times and durations are sent in seconds, as milliseconds divided by 1000.
  e.Sample("koru_gateway_start_time_seconds", {}, double(s.startedMs) / 1000);
  e.Family("koru_gateway_loop_lateness_max_seconds", "gauge",
           "The longest the event loop ran behind its one-second tick since the start.");
  e.Sample("koru_gateway_loop_lateness_max_seconds", {}, double(s.worstLatenessMs) / 1000);

  e.Family("koru_reader_state", "gauge", "The reader's state: 1 for the state it is in, 0 for the others.");
  for (size_t i = 0; i < s.readers.size(); ++i)
    for (const char* state : kReaderStates)
      e.Sample("koru_reader_state", labels[i] + ",state=\"" + state + "\"", uint64_t(s.readers[i].state == state));
  // Each counter names its ReaderFacts field by member pointer, so one loop writes every counter
  // family, each header followed by every reader's sample.
  struct Counter {
    const char* name;
    const char* help;
    uint64_t ReaderFacts::*field;
  };
  static constexpr Counter kCounters[] = {
      {"koru_reader_frames_total", "Frames received from the reader (since it started).", &ReaderFacts::frames},
      {"koru_reader_readings_total", "Tag readings decoded from the reader's frames.", &ReaderFacts::readings},
      {"koru_reader_received_bytes_total", "Bytes received from the reader.", &ReaderFacts::bytes},
      {"koru_reader_reconnects_total", "Connections made again after a loss or a failed attempt.",
       &ReaderFacts::reconnects},
      {"koru_reader_log_lines_not_logged_total", "Log lines a full disk or a missing folder kept out of the daily log.",
       &ReaderFacts::linesNotLogged},
  };
  for (const Counter& c : kCounters) {
    e.Family(c.name, "counter", c.help);
    for (size_t i = 0; i < s.readers.size(); ++i) e.Sample(c.name, labels[i], s.readers[i].*c.field);
  }
  e.Family("koru_reader_last_frame_age_seconds", "gauge",
           "Seconds since the reader's last frame (no sample before its first frame).");
  // There is no sample before a reader's first frame; a frame 2500 ms before atMs gives 2.500.
  for (size_t i = 0; i < s.readers.size(); ++i)
    if (const ReaderFacts& r = s.readers[i]; r.lastFrameMs)
      e.Sample("koru_reader_last_frame_age_seconds", labels[i], double(s.atMs - r.lastFrameMs) / 1000);
  e.Family("koru_reader_log_writing", "gauge",
           "1 while the reader's daily log is written, 0 while it is stopped or not open (no sample with LOG off).");
  // LOG off gives no sample; "writing" gives 1 and any other log state gives 0.
  for (size_t i = 0; i < s.readers.size(); ++i)
    if (const ReaderFacts& r = s.readers[i]; r.logState != "off")
      e.Sample("koru_reader_log_writing", labels[i], uint64_t(r.logState == "writing"));

  const MqttFacts& m = s.mqtt;
  e.Family("koru_mqtt_state", "gauge", "The MQTT link's state: 1 for the state it is in, 0 for the others.");
  for (const char* state : kMqttStates)
    e.Sample("koru_mqtt_state", std::string("state=\"") + state + "\"", uint64_t(m.state == state));
  // The MQTT counters and gauges appear only while MQTT is on; the state family is written either
  // way.
  if (m.On()) {
    e.Family("koru_mqtt_messages_published_total", "counter",
             "Messages handed to the MQTT client for the broker (a resend after a reconnect counts again).");
    e.Sample("koru_mqtt_messages_published_total", {}, m.publishedMessages);
    e.Family("koru_mqtt_messages_acknowledged_total", "counter", "Messages the broker acknowledged.");
    e.Sample("koru_mqtt_messages_acknowledged_total", {}, m.acknowledgedMessages);
    e.Family("koru_mqtt_messages_dropped_total", "counter", "Messages dropped, oldest first, to keep the spool's bounds.");
    e.Sample("koru_mqtt_messages_dropped_total", {}, m.droppedMessages);
    e.Family("koru_mqtt_readings_dropped_total", "counter", "Readings in the messages dropped.");
    e.Sample("koru_mqtt_readings_dropped_total", {}, m.droppedReadings);
    e.Family("koru_mqtt_spool_messages", "gauge", "Messages in the disk spool, not yet acknowledged.");
    e.Sample("koru_mqtt_spool_messages", {}, m.spooledMessages);
    e.Family("koru_mqtt_spool_bytes", "gauge", "Bytes of the messages in the disk spool.");
    e.Sample("koru_mqtt_spool_bytes", {}, m.spooledBytes);
    e.Family("koru_mqtt_in_flight_messages", "gauge", "Spooled messages handed to the client, not yet acknowledged.");
    e.Sample("koru_mqtt_in_flight_messages", {}, m.inFlight);
  }
  return e.Take();
}

// Off and down each get a short line of their own. Otherwise one line gives the link state,
// broker, since when and for how long, spool, in-flight, drops and acknowledgements. One message
// reads "1 message", two read "2 messages".
std::string MqttStatusLine(const MqttFacts& m, int64_t nowMs) {
  if (!m.On()) return "mqtt: off (no [MQTT] HOST)";
  if (m.state == "down")
    return Format("mqtt: down: %s; nothing is published to %s until a reload", m.reason.c_str(), m.broker.c_str());
  const auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const char* link = m.state == "connected"    ? "connected to"
                     : m.state == "connecting" ? "connecting to"
                     : m.state == "down"       ? "down, not started for"
                                               : "disconnected from";
  const auto messages = [&](uint64_t n) { return Format("%llu message%s", ull(n), n == 1 ? "" : "s"); };
  // The seconds since are truncated: 2999 ms gives 2 s.
  return Format("mqtt: %s %s since %s (%lld s); spool %s (%llu bytes), %llu in flight; dropped %s (%llu readings); "
                "acknowledged %llu",
                link, m.broker.c_str(), FormatUtc(m.sinceMs).c_str(), static_cast<long long>((nowMs - m.sinceMs) / 1000),
                messages(m.spooledMessages).c_str(), ull(m.spooledBytes), ull(m.inFlight),
                messages(m.droppedMessages).c_str(), ull(m.droppedReadings), ull(m.acknowledgedMessages));
}

// call_once lets several threads ask at once: one renders json_, the others wait, then all read
// the same string. Metrics works the same way.
const std::string& StatusSnapshot::Json() const {
  std::call_once(jsonOnce_, [this] { json_ = StatusJson(facts_); });
  return json_;
}

const std::string& StatusSnapshot::Metrics() const {
  std::call_once(metricsOnce_, [this] { metrics_ = StatusMetrics(facts_); });
  return metrics_;
}

}  // namespace koru::gateway
