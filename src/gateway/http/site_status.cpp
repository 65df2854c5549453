#include "site_status.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "gateway_clock.h"
#include "text.h"

namespace koru::gateway {

namespace {

using Json = nlohmann::ordered_json;

Json Time(int64_t ms) { return ms ? Json(FormatUtc(ms)) : Json(nullptr); }

// Rates to the hundredth: what a person reads, and what a machine needs of a one-second rate.
double Rate(double perSecond) { return std::round(perSecond * 100) / 100; }

// A label value of the text exposition format: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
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

class Exposition {
 public:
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
    out_ += Format("%.3f\n", value);
  }
  std::string Take() { return std::move(out_); }

 private:
  void Head(const char* name, const std::string& labels) {
    out_ += name;
    if (!labels.empty()) out_ += "{" + labels + "}";
    out_ += ' ';
  }
  std::string out_;
};

std::string ReaderLabel(const ReaderFacts& r) { return "reader=\"" + LabelValue(r.name) + "\""; }

constexpr const char* kReaderStates[] = {"connecting", "up", "down", "silent"};
constexpr const char* kMqttStates[] = {"off", "down", "connecting", "connected", "disconnected"};

}  // namespace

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

std::string StatusJson(const SiteStatus& s) {
  Json doc;
  doc["site"] = s.site;
  doc["version"] = s.version;
  doc["time"] = FormatUtc(s.atMs);
  doc["startedAt"] = FormatUtc(s.startedMs);
  doc["worstLoopLatenessMs"] = s.worstLatenessMs;
  const MqttFacts& m = s.mqtt;
  Json mqtt;
  mqtt["state"] = m.state;
  mqtt["since"] = Time(m.sinceMs);
  mqtt["broker"] = m.On() ? Json(m.broker) : Json(nullptr);
  mqtt["spooledMessages"] = m.spooledMessages;
  mqtt["spooledBytes"] = m.spooledBytes;
  mqtt["inFlight"] = m.inFlight;
  mqtt["batchedReadings"] = m.batchedReadings;
  mqtt["publishedMessages"] = m.publishedMessages;
  mqtt["acknowledgedMessages"] = m.acknowledgedMessages;
  mqtt["droppedMessages"] = m.droppedMessages;
  mqtt["droppedReadings"] = m.droppedReadings;
  mqtt["refusedMessages"] = m.refusedMessages;
  doc["mqtt"] = std::move(mqtt);
  Json readers = Json::array();
  for (const ReaderFacts& r : s.readers) {
    Json j;
    j["name"] = r.name;
    j["link"] = r.link;
    j["state"] = r.state;
    j["reason"] = r.reason;
    j["since"] = FormatUtc(r.sinceMs);
    j["framesPerSecond"] = Rate(r.framesPerS);
    j["readingsPerSecond"] = Rate(r.readingsPerS);
    j["lastFrame"] = r.lastFrameMs ? Json{{"time", FormatUtc(r.lastFrameMs)}, {"text", r.lastFrameText}} : Json(nullptr);
    j["frames"] = r.frames;
    j["readings"] = r.readings;
    j["bytes"] = r.bytes;
    j["reconnects"] = r.reconnects;
    j["orderBytesNotSent"] = r.orderBytesNotSent;
    j["log"] = Json{{"state", r.logState}, {"linesNotLogged", r.linesNotLogged}};
    readers.push_back(std::move(j));
  }
  doc["readers"] = std::move(readers);
  // Texts were made UTF-8 when the facts were gathered; a stray byte is replaced, never fatal.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string StatusMetrics(const SiteStatus& s) {
  Exposition e;
  e.Family("koru_gateway_info", "gauge", "The gateway's site and version (always 1).");
  e.Sample("koru_gateway_info", "site=\"" + LabelValue(s.site) + "\",version=\"" + LabelValue(s.version) + "\"",
           uint64_t(1));
  e.Family("koru_gateway_start_time_seconds", "gauge", "When the gateway started, in seconds since 1970-01-01 UTC.");
  e.Sample("koru_gateway_start_time_seconds", {}, double(s.startedMs) / 1000);
  e.Family("koru_gateway_loop_lateness_max_seconds", "gauge",
           "The longest the event loop ran behind its one-second tick since the start.");
  e.Sample("koru_gateway_loop_lateness_max_seconds", {}, double(s.worstLatenessMs) / 1000);

  e.Family("koru_reader_state", "gauge", "The reader's state: 1 for the state it is in, 0 for the others.");
  for (const ReaderFacts& r : s.readers)
    for (const char* state : kReaderStates)
      e.Sample("koru_reader_state", ReaderLabel(r) + ",state=\"" + state + "\"", uint64_t(r.state == state));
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
    for (const ReaderFacts& r : s.readers) e.Sample(c.name, ReaderLabel(r), r.*c.field);
  }
  e.Family("koru_reader_last_frame_age_seconds", "gauge",
           "Seconds since the reader's last frame (no sample before its first frame).");
  for (const ReaderFacts& r : s.readers)
    if (r.lastFrameMs) e.Sample("koru_reader_last_frame_age_seconds", ReaderLabel(r), double(s.atMs - r.lastFrameMs) / 1000);
  e.Family("koru_reader_log_writing", "gauge",
           "1 while the reader's daily log is written, 0 while it is stopped or not open (no sample with LOG off).");
  for (const ReaderFacts& r : s.readers)
    if (r.logState != "off") e.Sample("koru_reader_log_writing", ReaderLabel(r), uint64_t(r.logState == "writing"));

  const MqttFacts& m = s.mqtt;
  e.Family("koru_mqtt_state", "gauge", "The MQTT link's state: 1 for the state it is in, 0 for the others.");
  for (const char* state : kMqttStates)
    e.Sample("koru_mqtt_state", std::string("state=\"") + state + "\"", uint64_t(m.state == state));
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

std::string MqttStatusLine(const MqttFacts& m, int64_t nowMs) {
  if (!m.On()) return "mqtt: off (no [MQTT] HOST)";
  const auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const char* link = m.state == "connected"    ? "connected to"
                     : m.state == "connecting" ? "connecting to"
                     : m.state == "down"       ? "down, not started for"
                                               : "disconnected from";
  return Format("mqtt: %s %s since %s (%lld s); spool %llu messages (%llu bytes), %llu in flight; dropped %llu "
                "messages (%llu readings); acknowledged %llu",
                link, m.broker.c_str(), FormatUtc(m.sinceMs).c_str(), static_cast<long long>((nowMs - m.sinceMs) / 1000),
                ull(m.spooledMessages), ull(m.spooledBytes), ull(m.inFlight), ull(m.droppedMessages),
                ull(m.droppedReadings), ull(m.acknowledgedMessages));
}

const std::string& StatusSnapshot::Json() const {
  std::call_once(jsonOnce_, [this] { json_ = StatusJson(facts_); });
  return json_;
}

const std::string& StatusSnapshot::Metrics() const {
  std::call_once(metricsOnce_, [this] { metrics_ = StatusMetrics(facts_); });
  return metrics_;
}

}  // namespace koru::gateway
