/*
 * Gathers the gateway's facts on the loop's thread into a SiteStatus and publishes them as an
 * immutable StatusSnapshot, swapped under mu_ so that Current can hand it to any thread.
 * SetPublishing switches the work: while off, OnFrame keeps no frame and OnHealth posts nothing.
 * OnHealth folds the state changes of one loop round into one posted Publish through
 * publishPosted_. SampleMqtt keeps the MQTT state and its start in mutable fields, so Gather and
 * StatusLine both move the same record forward.
 */
#include "status_board.h"

#include <utility>

#include "text.h"

namespace koru::gateway {

StatusBoard::StatusBoard(EventLoop& loop, Gateway& gateway, MqttLink& mqtt, const GatewayClock& clock)
    : loop_(loop), gateway_(gateway), mqtt_(mqtt), clock_(clock), startedMs_(clock.UtcMs()) {}

void StatusBoard::SetPublishing(bool on) {
  publishing_ = on;
  // Frames kept before a stop would be stale after publishing is turned on again, so they go now.
  if (!on) lastFrames_.clear();
}

void StatusBoard::Publish() {
  // The snapshot is built before the lock is taken, so a request calling Current never waits on
  // Gather.
  auto snapshot = std::make_shared<const StatusSnapshot>(Gather());
  std::shared_ptr<const StatusSnapshot> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(current_, std::move(snapshot));
  }
  // The old one goes here, outside the lock, unless a request still holds it.
}

std::shared_ptr<const StatusSnapshot> StatusBoard::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

SiteStatus StatusBoard::Gather() const {
  SiteStatus s;
  const GatewayConfig& config = gateway_.Config();
  s.site = Cp1252ToUtf8(config.site);
  s.version = KORU_VERSION;
  s.atMs = clock_.UtcMs();
  s.startedMs = startedMs_;
  s.worstLatenessMs = gateway_.WorstLatenessMs();
  s.mqtt = SampleMqtt(s.atMs);
  s.readers.reserve(config.readers.size());
  for (const ReaderConfig& c : config.readers) {
    GatewayReader* reader = gateway_.Reader(c.name);
    // A configured name with no reader object is left out of the page rather than shown empty.
    if (!reader) continue;
    const ReaderHealth& h = reader->Health();
    ReaderFacts& r = s.readers.emplace_back();
    r.name = Cp1252ToUtf8(c.name);
    r.link = Cp1252ToUtf8(c.link.kind == LinkKind::kSerial ? "serial " + c.link.port
                                                           : Format("tcp %s:%d", c.link.host.c_str(), c.link.tcpPort));
    r.state = ReaderStateName(h.state);
    // sinceMs marks when the reader turned silent, which was silenceLimitS after its last byte.
    // Example: a limit of 30 s, silent for 12 500 ms: 12500 / 1000 + 30 = 42 s (the division
    // truncates).
    if (h.state == ReaderState::kSilent)
      r.reason = Format("nothing received for %lld s",
                        static_cast<long long>((s.atMs - h.sinceMs) / 1000 + c.silenceLimitS));
    else if (h.state != ReaderState::kUp)
      r.reason = Cp1252ToUtf8(h.lastFailure);
    r.sinceMs = h.sinceMs;
    r.framesPerS = h.framesPerS;
    r.readingsPerS = h.readingsPerS;
    r.lastFrameMs = h.lastFrameMs;
    // The stored bytes are at most kFrameShown + 1; the extra byte lets ShownFrame see the cut and
    // add "…".
    if (const auto it = lastFrames_.find(c.name); it != lastFrames_.end()) r.lastFrameText = ShownFrame(it->second, kFrameShown);
    // The health's counters are brought up to date at each tick and change of state.
    r.frames = h.frames;
    r.readings = h.readings;
    r.bytes = h.bytes;
    r.reconnects = h.reconnects;
    r.orderBytesNotSent = h.droppedOrderBytes;
    r.linesNotLogged = h.linesNotLogged;
    DailyLog* log = reader->Log();
    // Checked in order: no log is "off", a log that is not open is "not open", a suspended one is
    // "stopped", any other is "writing".
    r.logState = !log ? "off" : !log->IsOpen() ? "not open" : log->Log().Suspended() ? "stopped" : "writing";
  }
  return s;
}

MqttFacts StatusBoard::SampleMqtt(int64_t nowMs) const {
  MqttFacts m;
  const MqttSettings& settings = gateway_.Config().mqtt;
  // With MQTT disabled, m keeps state "off", an empty broker and zero counters.
  if (settings.enabled) {
    m.broker = Cp1252ToUtf8(settings.Broker());
    MqttOutput* output = mqtt_.Output();
    if (!output) {
      // Between two outputs of a reload it is connecting again; else it did not start.
      m.state = mqtt_.Switching() ? "connecting" : "down";
      m.reason = Cp1252ToUtf8(mqtt_.Switching() ? std::string("the [MQTT] section changed") : mqtt_.Down().Reason());
    } else {
      // A new output (after a reload) starts without history, so it shows "connecting" until it
      // first connects rather than "disconnected". Only the pointer is compared.
      if (output != mqttOutput_) {
        mqttOutput_ = output;
        mqttEverConnected_ = false;
      }
      const MqttStats st = output->Stats();
      mqttEverConnected_ = mqttEverConnected_ || st.connected;
      // Connected now gives "connected"; connected once since this output began gives
      // "disconnected"; never connected gives "connecting".
      m.state = st.connected ? "connected" : mqttEverConnected_ ? "disconnected" : "connecting";
      m.spooledMessages = st.spooled;
      m.spooledBytes = st.spooledBytes;
      m.inFlight = st.inFlight;
      m.batchedReadings = st.batched;
      m.publishedMessages = st.publishedMessages;
      m.acknowledgedMessages = st.deliveredMessages;
      m.droppedMessages = st.droppedMessages;
      m.droppedReadings = st.droppedReadings;
      m.refusedMessages = st.refusedByBroker;
    }
  }
  // The start moves only when the state text changes, or on the first call. Example: "connecting"
  // at 1000 ms, still at 5000 ms, "connected" at 6000 ms: sinceMs reads 1000, 1000, 6000.
  if (m.state != mqttState_ || mqttSinceMs_ == 0) {
    mqttState_ = m.state;
    mqttSinceMs_ = nowMs;
  }
  m.sinceMs = mqttSinceMs_;
  return m;
}

void StatusBoard::OnFrame(const std::string& reader, std::string_view frame, int64_t) {
  if (!publishing_) return;
  // One byte past what is shown tells that the frame was cut.
  lastFrames_[reader].assign(frame.data(), std::min(frame.size(), kFrameShown + 1));
}

void StatusBoard::OnHealth(const std::string&, const ReaderHealth&, bool stateChanged) {
  // Counter changes wait for the tick's Publish; only a change of state publishes early.
  if (!stateChanged || !publishing_ || publishPosted_) return;
  // Many readers may change in one round (a switch that went away): one snapshot for all.
  publishPosted_ = true;
  loop_.Post([this] {
    // Cleared first so that later changes can post again; publishing is checked again because it
    // may have been turned off since the post.
    publishPosted_ = false;
    if (publishing_) Publish();
  });
}

void StatusBoard::OnStopped(const std::string& reader) { lastFrames_.erase(reader); }

// Sampling here also advances the tracked MQTT state and its start time.
std::string StatusBoard::StatusLine() const { return MqttStatusLine(SampleMqtt(clock_.UtcMs()), clock_.UtcMs()); }

}  // namespace koru::gateway
