#include "mqtt_link.h"

#include "text.h"

namespace koru::gateway {

namespace {

constexpr const char* kSelf = "koru-gateway";

UtcTime FromMs(int64_t ms) { return UtcTime(std::chrono::milliseconds(ms)); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ReaderStatusView StatusView(const ReaderHealth& h) {
  ReaderStatusView v;
  v.state = ReaderStateName(h.state);
  v.since = FromMs(h.sinceMs);
  if (h.lastFrameMs) v.lastFrame = FromMs(h.lastFrameMs);
  v.framesPerSecond = h.framesPerS;
  v.readingsPerSecond = h.readingsPerS;
  v.frames = h.frames;
  v.readings = h.readings;
  v.reconnects = h.reconnects;
  // The receive path keeps every byte it is given; what the gateway loses of a reader are the
  // order bytes a closing link never wrote.
  v.bytesDropped = h.droppedOrderBytes;
  v.framesDropped = 0;
  return v;
}

MqttLink::MqttLink(PollEventLoop& loop, Gateway& gateway, const Journal& journal)
    : loop_(loop), gateway_(gateway), journal_(journal) {}

MqttLink::~MqttLink() { Stop(); }

void MqttLink::Say(Priority priority, std::string_view line) const {
  // The output's lines start with "mqtt: " or with the reader's name: the journal's who.
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0) {
    journal_.Say(priority, kSelf, line);
    return;
  }
  journal_.Say(priority, line.substr(0, colon), line.substr(colon + 2));
}

bool MqttLink::Apply(const GatewayConfig& config, std::string& error) {
  if (output_ && config.mqtt == settings_ && config.site == site_ && config.stateFolder == stateFolder_) return true;
  if (output_) {
    journal_.Say(Priority::kNotice, kSelf,
                 config.mqtt.enabled ? "[MQTT] changed: connecting again" : "[MQTT] removed: broker connection closed");
    Stop();
  }
  settings_ = config.mqtt;
  site_ = config.site;
  stateFolder_ = config.stateFolder;
  if (!settings_.enabled) return true;

  auto output = std::make_unique<MqttOutput>(settings_, site_, stateFolder_, [this](std::string_view line) {
    const bool trouble = line.find("refused") != std::string_view::npos || line.find("dropped") != std::string_view::npos ||
                         line.find("not reached") != std::string_view::npos || line.find("lost") != std::string_view::npos;
    Say(trouble ? Priority::kWarning : Priority::kNotice, line);
  });
  output->OnOrder([this](std::string_view reader, std::string_view bytes, std::string_view, MqttOutput::OrderTicket ticket) {
    // The output journals the order with its origin and answer.
    OnOrder(reader, bytes, std::move(ticket));
  });
  if (!output->Start(error)) {
    settings_ = MqttSettings{};
    return false;
  }
  output_ = std::move(output);
  ++generation_;
  // Readers that run already get their status at once.
  for (const ReaderConfig& r : config.readers)
    if (GatewayReader* reader = gateway_.Reader(r.name)) output_->PublishReaderStatus(r.name, StatusView(reader->Health()));
  return true;
}

void MqttLink::Stop() {
  if (!output_) return;
  // Orders still waiting for the loop are answered by the output: the loop is here.
  output_->Stop();
  output_.reset();
}

void MqttLink::OnOrder(std::string_view reader, std::string_view bytes, MqttOutput::OrderTicket ticket) {
  loop_.Post([gateway = &gateway_, name = std::string(reader), order = std::string(bytes), ticket = std::move(ticket)] {
    ticket.Settle([&] {
      GatewayReader* r = gateway->Reader(name);
      return r ? r->Order(order) : "no reader named " + name + " runs in this gateway";
    });
  });
}

void* MqttLink::Attach(const std::string& reader) { return &attached_[reader]; }

void MqttLink::OnReading(const std::string& reader, void* attached, const TagReading& reading, std::string_view frame,
                         int64_t utcMs) {
  if (!output_) return;
  auto* a = static_cast<Attached*>(attached);
  if (!a) {
    output_->PublishReading(reader, reading, frame, FromMs(utcMs));
    return;
  }
  if (a->generation != generation_) {
    a->slot = &output_->Slot(reader);
    a->generation = generation_;
  }
  output_->PublishReading(*a->slot, reading, frame, FromMs(utcMs));
}

void MqttLink::OnFrame(const std::string& reader, std::string_view frame, int64_t) {
  if (output_ && settings_.frames) output_->PublishFrame(reader, frame);
}

void MqttLink::OnHealth(const std::string& reader, const ReaderHealth& health, bool stateChanged) {
  if (!output_) return;
  lastHealth_[reader] = health;
  // Retained statuses: at each change of state, else every few seconds for the rates.
  const int64_t now = NowMs();
  int64_t& last = lastStatusMs_[reader];
  if (!stateChanged && last != 0 && now - last < kStatusEveryMs) return;
  last = now;
  output_->PublishReaderStatus(reader, StatusView(health));
}

void MqttLink::OnStopped(const std::string& reader) {
  if (!output_) return;
  auto it = lastHealth_.find(reader);
  ReaderHealth h = it == lastHealth_.end() ? ReaderHealth{} : it->second;
  h.state = ReaderState::kDown;
  h.sinceMs = NowMs();
  h.framesPerS = h.readingsPerS = 0;
  output_->PublishReaderStatus(reader, StatusView(h));
  lastHealth_.erase(reader);
  lastStatusMs_.erase(reader);
}

}  // namespace koru::gateway
