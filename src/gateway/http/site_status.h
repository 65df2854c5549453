#pragma once
// SiteStatus: the facts of a running gateway at one moment, as plain values, and the forms the
// status page, its JSON and the metrics show them in. Built on the event loop's thread, then
// only read: a snapshot can be handed to another thread whole.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace koru::gateway {

struct ReaderFacts {
  std::string name;   // UTF-8, as all texts here
  std::string link;   // "tcp 10.0.0.5:10001", "serial /dev/ttyUSB0"
  std::string state;  // connecting, up, down, silent
  std::string reason; // why it is not up; empty when up
  int64_t sinceMs = 0;
  double framesPerS = 0, readingsPerS = 0;
  int64_t lastFrameMs = 0;    // 0: none yet
  std::string lastFrameText;  // shortened, control bytes as \xHH
  uint64_t frames = 0, readings = 0, bytes = 0, reconnects = 0;
  uint64_t orderBytesNotSent = 0;
  std::string logState;  // writing, stopped, not open, off
  uint64_t linesNotLogged = 0;
};

struct MqttFacts {
  // off (no [MQTT]), down (configured, the output did not start), connecting (not connected
  // yet), connected, disconnected (lost since)
  std::string state = "off";
  int64_t sinceMs = 0;
  std::string broker;  // host:port; empty when off
  std::string reason;  // why it is down or connecting again; empty otherwise
  uint64_t spooledMessages = 0, spooledBytes = 0, inFlight = 0, batchedReadings = 0;
  uint64_t publishedMessages = 0, acknowledgedMessages = 0, droppedMessages = 0, droppedReadings = 0;
  uint64_t refusedMessages = 0;
  bool On() const { return state != "off"; }
};

struct SiteStatus {
  std::string site, version;
  int64_t atMs = 0, startedMs = 0;
  int64_t worstLatenessMs = 0;
  MqttFacts mqtt;
  std::vector<ReaderFacts> readers;
};

// A frame's bytes (Windows-1252) as the page shows them: at most `keep` bytes, printable
// characters in UTF-8, control bytes as \xHH, "…" when cut.
std::string ShownFrame(std::string_view bytes, size_t keep);

// The forms. Each one is a whole document.
std::string StatusJson(const SiteStatus& s);
std::string StatusMetrics(const SiteStatus& s);
// The --status line: "mqtt: connected to HOST:PORT since ...; spool ...", or "mqtt: off ...".
std::string MqttStatusLine(const MqttFacts& m, int64_t nowMs);

// One published moment: the facts and, rendered on first use by whichever thread asks, its
// JSON and metrics.
class StatusSnapshot {
 public:
  explicit StatusSnapshot(SiteStatus facts) : facts_(std::move(facts)) {}
  const SiteStatus& Facts() const { return facts_; }
  const std::string& Json() const;
  const std::string& Metrics() const;

 private:
  SiteStatus facts_;
  mutable std::once_flag jsonOnce_, metricsOnce_;
  mutable std::string json_, metrics_;
};

}  // namespace koru::gateway
