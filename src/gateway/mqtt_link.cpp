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

ReaderStatusView StatusView(const ReaderHealth& h, int silenceLimitS) {
  ReaderStatusView v;
  if (h.state == ReaderState::kSilent)
    v.reason = silenceLimitS > 0 ? Format("nothing received for %d s", silenceLimitS) : "nothing received";
  else if (h.state != ReaderState::kUp)
    v.reason = h.lastFailure;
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

std::unique_ptr<MqttOutput> MqttLink::MakeOutput(const Target& t) {
  auto output = std::make_unique<MqttOutput>(t.settings, t.site, t.stateFolder,
                                             [this](Priority priority, std::string_view line) { Say(priority, line); });
  output->OnOrder([this](std::string_view reader, std::string_view bytes, std::string_view, MqttOutput::OrderTicket ticket) {
    // The output journals the order with its origin and answer.
    OnOrder(reader, bytes, std::move(ticket));
  });
  return output;
}

std::vector<std::pair<std::string, ReaderStatusView>> MqttLink::Expected() const {
  std::vector<std::pair<std::string, ReaderStatusView>> out;
  for (const std::string& name : configured_) {
    const auto it = lastHealth_.find(name);
    ReaderHealth h;
    if (it != lastHealth_.end()) h = it->second;
    else h.sinceMs = NowMs();
    out.emplace_back(name, StatusView(h));
  }
  return out;
}

Status MqttLink::Apply(const GatewayConfig& config) {
  Target want{config.mqtt, config.site, config.stateFolder};
  configured_.clear();
  for (const ReaderConfig& r : config.readers) configured_.push_back(r.name);
  const bool first = !applied_;
  applied_ = true;
  if ((output_ || switching_) && want == target_) return {};
  if (output_ || switching_)
    journal_.Say(Priority::kNotice, kSelf,
                 want.settings.enabled ? "[MQTT] changed: connecting again" : "[MQTT] removed: broker connection closed");
  target_ = std::move(want);
  down_ = {};
  if (output_) Retire();
  // An output being started is taken when it runs, and replaced then.
  if (switching_ || !target_.settings.enabled) return {};
  if (!first) {
    StartLater();
    return {};
  }
  auto output = MakeOutput(target_);
  output->Expect(Expected());
  if (Status started = output->Start(); !started) {
    target_ = Target{};
    down_ = started;
    return started;
  }
  Adopt(std::move(output));
  return {};
}

void MqttLink::Retire() {
  ++generation_;
  RunLater({std::move(output_), false});
}

void MqttLink::StartLater() {
  switching_ = true;
  startingFor_ = target_;
  auto output = MakeOutput(target_);
  output->Expect(Expected());
  RunLater({std::move(output), true});
}

void MqttLink::RunLater(Job job) {
  {
    std::lock_guard lock(workMu_);
    jobs_.push_back(std::move(job));
  }
  workCv_.notify_one();
  if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
}

// One job after the other: the new output opens the spool only once the old one closed it.
void MqttLink::Work() {
  std::unique_lock lock(workMu_);
  for (;;) {
    workCv_.wait(lock, [this] { return !jobs_.empty() || workEnd_; });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    if (job.start) {
      Started s;
      s.started = job.output->Start();
      s.output = std::move(job.output);
      {
        std::lock_guard hold(workMu_);
        started_ = std::move(s);
      }
      loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) TakeStarted(false);
      });
    } else {
      job.output->Stop();
      job.output.reset();
    }
    lock.lock();
  }
}

void MqttLink::FinishWork() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(workMu_);
    workEnd_ = true;
  }
  workCv_.notify_one();
  worker_.join();
  workEnd_ = false;
}

void MqttLink::TakeStarted(bool final) {
  std::optional<Started> s;
  {
    std::lock_guard lock(workMu_);
    s.swap(started_);
  }
  if (!s) return;
  switching_ = false;
  const bool superseded = !(startingFor_ == target_);
  if (s->started) {
    Adopt(std::move(s->output));
    if (!superseded || final) return;
    Retire();
  } else {
    journal_.Say(Priority::kError, kSelf,
                 "mqtt: cannot start: " + s->started.Reason() + "; nothing published until a reload");
    if (!superseded) down_ = s->started;
  }
  if (!final && superseded && target_.settings.enabled) {
    StartLater();
    return;
  }
  if (!held_.empty() || !heldLost_.empty()) {
    uint64_t lost = held_.size();
    for (const auto& [reader, n] : heldLost_) lost += n;
    journal_.Say(Priority::kWarning, kSelf,
                 Format("mqtt: %llu readings given while the output restarted are dropped", static_cast<unsigned long long>(lost)));
  }
  held_.clear();
  heldLost_.clear();
  stoppedWhileSwitching_.clear();
}

void MqttLink::Adopt(std::unique_ptr<MqttOutput> output) {
  output_ = std::move(output);
  down_ = {};
  ++generation_;
  // What was given while it started, in order; what did not fit in memory is a gap in the
  // sequence of its reader, after the readings held.
  for (Held& h : held_) {
    h.reading.id = h.id;
    h.reading.timeOfDay = h.timeOfDay;
    output_->PublishReading(h.reader, h.reading, h.frame, FromMs(h.utcMs));
  }
  uint64_t lost = 0;
  for (const auto& [reader, n] : heldLost_) {
    output_->SkipReadings(reader, n);
    lost += n;
  }
  if (lost)
    journal_.Say(Priority::kWarning, kSelf,
                 Format("mqtt: %llu readings given while the output restarted did not fit in memory (%zu) and are dropped",
                        static_cast<unsigned long long>(lost), kMaxHeldReadings));
  held_.clear();
  held_.shrink_to_fit();
  heldLost_.clear();
  for (const auto& [reader, health] : stoppedWhileSwitching_) output_->PublishReaderStatus(reader, StatusView(health));
  stoppedWhileSwitching_.clear();
  // Readers that run already get their status at once.
  for (const ReaderConfig& r : gateway_.Config().readers)
    if (GatewayReader* reader = gateway_.Reader(r.name))
      output_->PublishReaderStatus(r.name, StatusView(reader->Health(), r.silenceLimitS));
}

void MqttLink::Stop() {
  // Outputs handed to the link's thread are stopped, one it started is taken with the readings
  // it waited for; then the last one stops here (the loop has ended).
  FinishWork();
  TakeStarted(true);
  if (output_) {
    output_->Stop();
    output_.reset();
  }
}

void MqttLink::OnOrder(std::string_view reader, std::string_view bytes, MqttOutput::OrderTicket ticket) {
  loop_.Post([gateway = &gateway_, name = std::string(reader), order = std::string(bytes), ticket = std::move(ticket)] {
    ticket.Settle([&] {
      GatewayReader* r = gateway->Reader(name);
      return r ? r->Order(order) : Status::Failure("no reader named " + name + " runs in this gateway");
    });
  });
}

void* MqttLink::Attach(const std::string& reader) { return &attached_[reader]; }

void MqttLink::OnReading(const std::string& reader, void* attached, const TagReading& reading, std::string_view frame,
                         int64_t utcMs) {
  if (!output_) {
    if (!switching_) return;
    if (held_.size() >= kMaxHeldReadings) {
      ++heldLost_[reader];
      return;
    }
    held_.push_back({reader, std::string(reading.id), std::string(reading.timeOfDay), std::string(frame), reading, utcMs});
    return;
  }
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

void MqttLink::OnFrame(const std::string& reader, std::string_view frame, int64_t utcMs) {
  if (!output_) return;
  if (target_.settings.frames) output_->PublishFrame(reader, frame);
  if (awaitingFrame_.empty()) return;
  const auto waiting = awaitingFrame_.find(reader);
  if (waiting == awaitingFrame_.end()) return;
  awaitingFrame_.erase(waiting);
  ReaderHealth& h = lastHealth_[reader];
  h.lastFrameMs = utcMs;
  Publish(reader, h);
}

void MqttLink::Publish(const std::string& reader, const ReaderHealth& health) {
  lastStatusMs_[reader] = NowMs();
  const GatewayReader* r = health.state == ReaderState::kSilent ? gateway_.Reader(reader) : nullptr;
  output_->PublishReaderStatus(reader, StatusView(health, r ? r->Config().silenceLimitS : 0));
}

void MqttLink::OnHealth(const std::string& reader, const ReaderHealth& health, bool stateChanged) {
  if (!output_ && !switching_) return;
  ReaderHealth& kept = lastHealth_[reader];
  const bool backFromSilence = stateChanged && kept.state == ReaderState::kSilent && health.state == ReaderState::kUp;
  kept = health;
  if (!output_) return;
  // Bytes ended the silence; the frame they bring comes next in the same round and its time is
  // the status's lastFrame (the one before the silence would say the reader is still quiet).
  // Without a whole frame by the next tick, the status goes as it is.
  if (backFromSilence) {
    awaitingFrame_.insert(reader);
    return;
  }
  const bool waited = awaitingFrame_.erase(reader) > 0;
  // Retained statuses: at each change of state, else every few seconds for the rates.
  const int64_t now = NowMs();
  const int64_t last = lastStatusMs_[reader];
  if (!stateChanged && !waited && last != 0 && now - last < kStatusEveryMs) return;
  Publish(reader, health);
}

void MqttLink::OnStopped(const std::string& reader) {
  awaitingFrame_.erase(reader);
  if (!output_ && !switching_) return;
  // Removed from the configuration (the gateway's is the new one by now): its retained topics
  // go. An output starting meanwhile clears them itself, as it expects only the new readers.
  bool removed = true;
  for (const ReaderConfig& r : gateway_.Config().readers) removed = removed && r.name != reader;
  auto it = lastHealth_.find(reader);
  ReaderHealth h = it == lastHealth_.end() ? ReaderHealth{} : it->second;
  h.state = ReaderState::kDown;
  h.sinceMs = NowMs();
  h.framesPerS = h.readingsPerS = 0;
  h.lastFailure = "stopped by the gateway";
  if (output_ && removed)
    output_->Forget(reader);
  else if (output_)
    output_->PublishReaderStatus(reader, StatusView(h));
  else if (!removed)
    stoppedWhileSwitching_[reader] = h;
  lastHealth_.erase(reader);
  lastStatusMs_.erase(reader);
}

}  // namespace koru::gateway
