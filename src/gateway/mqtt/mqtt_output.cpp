#include "mqtt_output.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "hex_order.h"
#include "text.h"

namespace koru {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr auto kGatewayStatusEvery = std::chrono::seconds(10);
constexpr auto kGateTimeout = std::chrono::seconds(30);
constexpr auto kWriteRetry = std::chrono::seconds(1);
constexpr auto kSyncEvery = std::chrono::seconds(1);
// The spool thread's pace while busy; a reading waits at most this beyond its batch time.
constexpr auto kSpoolRound = std::chrono::milliseconds(20);
// The network thread's pace when not kicked: acknowledgements, orders and keepalive.
constexpr auto kNetRound = std::chrono::milliseconds(20);
// Messages built but not yet spooled (only while the disk refuses): the oldest go beyond this.
constexpr size_t kMaxUnwritten = 1000;
// Room for a reading's text (AppendReadingJson) with a device frame of up to about 150 bytes.
constexpr size_t kReadingRoom = 1536;
// A sensor tag's latest value goes out this often at most, however often it is read.
constexpr auto kTagValueEvery = std::chrono::seconds(1);

struct LibInit {
  LibInit() { mosquitto_lib_init(); }
};

// Errors that mosquitto_publish returns before the message is queued: it will never be sent.
bool RefusedBeforeQueue(int rc) {
  return rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_PAYLOAD_SIZE ||
         rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_QOS_NOT_SUPPORTED || rc == MOSQ_ERR_NOT_SUPPORTED;
}
// Worth trying again later, nothing was queued.
bool Transient(int rc) { return rc == MOSQ_ERR_NOMEM; }

// An origin as the journal may show it: printable ASCII, 64 characters at most.
std::string CleanOrigin(const char* text) {
  std::string out;
  for (const char* p = text; p && *p && out.size() < 64; ++p) out += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
  return out;
}

constexpr const char* kClosing = "the broker connection is closing";

}  // namespace

// An order as its reply tells it.
struct MqttOutput::OrderNote {
  std::string reader;
  bool hex = false;
  size_t bytes = 0;
  std::string origin;       // as the sender named itself
  std::string correlation;  // the sender's correlation data, sent back with the reply
  Status answer;            // queued, or why not
};

// Where orders wait between the network thread and whoever takes them.
struct MqttOutput::OrderDesk {
  std::mutex mu;
  MqttOutput* output = nullptr;  // null once the output answered the waiting orders itself
  uint64_t nextId = 1;
  std::map<uint64_t, OrderNote> waiting;  // handed over, not settled
  std::vector<OrderNote> answered;        // settled, their replies not yet published
  uint64_t refusedInSpell = 0;            // refused since the bound was last reached
};

void MqttOutput::OrderTicket::Settle(const std::function<Status()>& take) const {
  if (!desk_) return;
  std::lock_guard lock(desk_->mu);
  const auto it = desk_->waiting.find(id_);
  if (it == desk_->waiting.end()) return;
  // Under the desk's lock: a stop answers either before the order is taken or after its answer.
  it->second.answer = take();
  desk_->answered.push_back(std::move(it->second));
  desk_->waiting.erase(it);
  desk_->output->KickNet();
}

MqttOutput::MqttOutput(MqttSettings settings, std::string site, std::string stateFolder, LogFn log)
    : settings_(std::move(settings)), site_(std::move(site)), stateFolder_(std::move(stateFolder)), log_(std::move(log)) {
  static LibInit init;
  prefix_ = "koru/" + Cp1252ToUtf8(site_) + "/";
  clientId_ = settings_.clientId.empty() ? "koru-gateway-" + Cp1252ToUtf8(site_) : settings_.clientId;
  // The window stays well under the bound so that the oldest can still be dropped.
  window_ = std::clamp<size_t>(settings_.spoolMessages / 4, 1, 512);
  desk_ = std::make_shared<OrderDesk>();
  desk_->output = this;
  discovery_ = {settings_.discoveryPrefix, site_, prefix_};
}

void MqttOutput::Expect(std::vector<std::pair<std::string, ReaderStatusView>> readers) {
  expected_.emplace();
  for (const auto& [name, status] : readers) expected_->insert(name);
  seeds_ = std::move(readers);
}

MqttOutput::~MqttOutput() { Stop(); }

void MqttOutput::Log(Priority priority, const std::string& line) const {
  if (log_) log_(priority, line);
}

std::string MqttOutput::ReaderTopic(std::string_view reader, std::string_view leaf) const {
  std::string t = prefix_;
  t += Cp1252ToUtf8(reader);
  t += '/';
  t += leaf;
  return t;
}

Status MqttOutput::Start() {
  if (started_) return {};
  if (const Status level = CheckMqttTopicLevel(site_); !level)
    return Status::Failure("site name \"" + site_ + "\": " + level.Reason());
  const std::string folder = stateFolder_ + "/mqtt";
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
    const int e = errno;
    return Status::Failure(folder + ": " + std::strerror(e), e);
  }
  // A clean stop leaves this marker; its absence after a run means the run was killed.
  const std::string marker = folder + "/stopped";
  const bool hadSpool = ::access((folder + "/spool").c_str(), F_OK) == 0;
  previousStop_ = ::access(marker.c_str(), F_OK) == 0 ? "clean" : hadSpool ? "unclean" : "none";
  ::unlink(marker.c_str());

  std::vector<std::string> notes;
  MqttSpool::Limits limits{settings_.spoolMessages, uint64_t(settings_.spoolMb) << 20};
  auto onDrop = [this, total = uint64_t(0), readings = uint64_t(0)](const MqttSpool::Pending& p) mutable {
    CountDropped(p.Reader(), p.readings);
    ++total;
    readings += p.readings;
    // Once at the first and then at each power of two, so that a long outage stays readable.
    if ((total & (total - 1)) == 0)
      Log(Priority::kWarning,
          Format("mqtt: spool full: %llu oldest messages dropped so far (%llu readings)",
                 static_cast<unsigned long long>(total), static_cast<unsigned long long>(readings)));
  };
  if (const Status opened = spool_.Open(folder + "/spool", limits, onDrop, &notes); !opened) return opened;
  seqs_.Open(folder + "/seq", [this](Priority priority, std::string_view line) { Log(priority, std::string(line)); });
  LoadRetainedRecord();
  {
    std::lock_guard lock(mu_);
    // What a consumer finds first on connecting: the readers as they are now, and no reader
    // that is no longer configured.
    for (const auto& [name, status] : seeds_)
      if (CheckMqttTopicLevel(name)) SetStatus(*Reader(name), status);
    seeds_.clear();
    if (expected_)
      for (const auto& [topic, reader] : recorded_)
        if (!Owns(reader, topic)) SetRetained(topic, {}, reader);
  }
  for (const std::string& n : notes) Log(Priority::kWarning, "mqtt: " + n);
  // What damage in the spool's files cost counts as dropped, in the statuses as in the journal.
  const MqttSpool::Lost& lost = spool_.LostAtOpen();
  droppedMessages_ += lost.messages;
  droppedReadings_ += lost.readings;
  {
    std::lock_guard lock(mu_);
    for (const auto& [reader, readings] : lost.readingsByReader) droppedByReader_[reader] += readings;
  }
  if (spool_.Messages())
    Log(Priority::kNotice,
        Format("mqtt: %zu messages left by the previous run are delivered first", spool_.Messages()));
  spooled_ = spool_.Messages();
  spooledBytes_ = spool_.Bytes();

  mosq_ = mosquitto_new(clientId_.c_str(), true, this);
  if (!mosq_) {
    const int e = errno;
    return Status::Failure(std::string("mqtt client: ") + std::strerror(e), e);
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_threaded_set(mosq_, true);
  mosquitto_max_inflight_messages_set(mosq_, unsigned(window_));
  mosquitto_reconnect_delay_set(mosq_, 1, 5, true);
  mosquitto_connect_v5_callback_set(mosq_, &MqttOutput::OnConnect);
  mosquitto_disconnect_v5_callback_set(mosq_, &MqttOutput::OnDisconnect);
  mosquitto_publish_v5_callback_set(mosq_, &MqttOutput::OnPublish);
  mosquitto_message_v5_callback_set(mosq_, &MqttOutput::OnMessage);
  mosquitto_subscribe_v5_callback_set(mosq_, &MqttOutput::OnSubscribe);
  if (!settings_.user.empty())
    mosquitto_username_pw_set(mosq_, settings_.user.c_str(), settings_.password.empty() ? nullptr : settings_.password.c_str());
  if (settings_.Tls()) {
    const int rc = mosquitto_tls_set(mosq_, settings_.caFile.c_str(), nullptr,
                                     settings_.certFile.empty() ? nullptr : settings_.certFile.c_str(),
                                     settings_.keyFile.empty() ? nullptr : settings_.keyFile.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      mosquitto_destroy(mosq_);
      mosq_ = nullptr;
      return Status::Failure(std::string("mqtt TLS settings: ") + mosquitto_strerror(rc));
    }
  }
  const std::string will = json{{"state", "offline"}, {"reason", "connection lost"}}.dump();
  mosquitto_will_set_v5(mosq_, (prefix_ + "gateway/status").c_str(), int(will.size()), will.data(), 1, true, nullptr);
  for (const std::string& r : settings_.orderReaders) {
    orderTopics_[ReaderTopic(r, "order")] = {r, false};
    orderTopics_[ReaderTopic(r, "order/hex")] = {r, true};
  }

  startedAt_ = std::chrono::system_clock::now();
  lastGatewayStatus_ = Clock::now();
  started_ = true;
  spoolThread_ = std::thread([this] { SpoolLoop(); });
  netThread_ = std::thread([this] { NetLoop(); });
  Log(Priority::kNotice, Format("mqtt: publishing to %s%s as \"%s\" under %s#", settings_.Broker().c_str(),
                                settings_.Tls() ? " (TLS)" : "", clientId_.c_str(), prefix_.c_str()));
  return {};
}

void MqttOutput::NetLoop() {
  auto why = [](int rc) { return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc); };
  int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, settings_.keepAlive);
  bool linked = rc == MOSQ_ERR_SUCCESS;
  int lastLogged = MOSQ_ERR_SUCCESS;
  int delay = 1;
  const auto stopUntil = [this] { return stopDeadline_.load(); };
  auto nextStep = Clock::now();
  for (;;) {
    PublishAnswered();
    if (netStop_ && (!linked || Clock::now().time_since_epoch().count() >= stopUntil())) break;
    if (!linked) {
      if (rc != lastLogged)
        Log(Priority::kWarning, Format("mqtt: broker %s not reached (%s); tried again", settings_.Broker().c_str(),
                                       why(rc)));
      lastLogged = rc;
      {
        std::unique_lock lock(netWaitMu_);
        netWaitCv_.wait_for(lock, std::chrono::seconds(delay), [this] { return netStop_.load(); });
      }
      if (netStop_) break;
      delay = std::min(delay * 2, 4);
      rc = mosquitto_reconnect(mosq_);
      linked = rc == MOSQ_ERR_SUCCESS;
      continue;
    }
    const bool orders = ordersSeen_;
    ordersSeen_ = false;
    if (netStop_ || inFlight_ + repliesInFlight_ > receiveMax_ || orders) {
      // Only the DISCONNECT is left to write: wait for the socket, not for the pace. Or more is
      // handed than the broker takes in flight: libmosquitto sends one held back for each
      // acknowledgement, which must then be taken as it comes (and each read of such a step
      // ends at the first acknowledgement, on the EAGAIN of the library's full wake-up pipe).
      // Or orders came: the rest of a burst is taken as the broker sends it.
      rc = mosquitto_loop(mosq_, 20, 1);
    } else {
      // A paced step, not one wake-up per queued message and per acknowledgement: at a site's
      // load a wake-up costs more than the reads and writes it does. The spool thread kicks this
      // step when it has handed messages, so they go out at once.
      {
        std::unique_lock lock(netWaitMu_);
        netWaitCv_.wait_until(lock, nextStep, [this] { return netKick_ || netStop_.load(); });
        netKick_ = false;
      }
      nextStep = Clock::now() + kNetRound;
      // libmosquitto reads packets until a read leaves EAGAIN in errno: not one left from before.
      errno = 0;
      rc = mosquitto_loop(mosq_, 0, 1);
    }
    FlushNetEvents();
    if (rc != MOSQ_ERR_SUCCESS) {
      linked = false;
      if (netStop_) break;
    } else if (linkUp_) {
      delay = 1;
      lastLogged = MOSQ_ERR_SUCCESS;
    }
  }
}

void MqttOutput::OnConnect(mosquitto* m, void* obj, int rc, int, const mosquitto_property* props) {
  auto* self = static_cast<MqttOutput*>(obj);
  if (rc != 0) {
    self->Log(Priority::kWarning, Format("mqtt: broker refused the connection: %s", mosquitto_reason_string(rc)));
    return;
  }
  // One SUBSCRIBE for every order topic: its acknowledgement says when orders are taken.
  if (!self->orderTopics_.empty()) {
    std::vector<char*> topics;
    for (const auto& [topic, what] : self->orderTopics_) topics.push_back(const_cast<char*>(topic.c_str()));
    int mid = -1;
    if (mosquitto_subscribe_multiple(m, &mid, int(topics.size()), topics.data(), 1, 0, nullptr) == MOSQ_ERR_SUCCESS)
      self->ordersMid_ = mid;
  }
  uint16_t most = 0;
  self->receiveMax_ = mosquitto_property_read_int16(props, MQTT_PROP_RECEIVE_MAXIMUM, &most, false) ? most : 65535;
  self->linkUp_ = true;
  self->netEvents_.push_back({Event::kConnected, 0, 0});
}

void MqttOutput::OnSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted, const mosquitto_property*) {
  auto* self = static_cast<MqttOutput*>(obj);
  if (mid != self->ordersMid_) return;
  int refused = 0;
  for (int i = 0; i < count; ++i) refused += granted[i] >= 0x80;
  if (refused)
    self->Log(Priority::kWarning, Format("mqtt: the broker refused %d of the %d order topics: orders for those readers "
                                         "are not received", refused, count));
  else
    self->Log(Priority::kInfo, Format("mqtt: orders taken on %d topics", count));
}

void MqttOutput::OnDisconnect(mosquitto*, void* obj, int rc, const mosquitto_property*) {
  auto* self = static_cast<MqttOutput*>(obj);
  const bool wasUp = self->linkUp_.exchange(false);
  if (rc != 0 && wasUp)
    self->Log(Priority::kWarning, Format("mqtt: connection to the broker lost (%s)", mosquitto_strerror(rc)));
  self->netEvents_.push_back({Event::kDisconnected, 0, rc});
}

void MqttOutput::OnPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
  auto* self = static_cast<MqttOutput*>(obj);
  if (self->repliesInFlight_) {
    std::lock_guard lock(self->replyMu_);
    if (self->replyMids_.erase(mid)) {
      self->repliesInFlight_ -= 1;
      return;
    }
  }
  self->netEvents_.push_back({Event::kAck, mid, reason});
}

// The callbacks run in the network thread's step; what they saw is handed over once per step.
void MqttOutput::FlushNetEvents() {
  if (netEvents_.empty()) return;
  bool link = false;
  std::lock_guard lock(mu_);
  for (const Event& e : netEvents_) {
    link = link || e.kind != Event::kAck;
    events_.push_back(e);
  }
  netEvents_.clear();
  // Acknowledgements wait for the spool thread's next round; a change of link or a stop does not.
  if (link || stopping_) cv_.notify_all();
}

void MqttOutput::KickNet() {
  {
    std::lock_guard lock(netWaitMu_);
    netKick_ = true;
  }
  netWaitCv_.notify_one();
}

void MqttOutput::OnMessage(mosquitto*, void* obj, const mosquitto_message* msg, const mosquitto_property* props) {
  auto* self = static_cast<MqttOutput*>(obj);
  if (!msg || !msg->topic) return;
  self->HandleOrder(msg->topic, std::string_view(static_cast<const char*>(msg->payload), size_t(msg->payloadlen)), props);
}

void MqttOutput::HandleOrder(const std::string& topic, std::string_view payload, const mosquitto_property* props) {
  auto it = orderTopics_.find(topic);
  if (it == orderTopics_.end()) return;
  ordersSeen_ = true;
  const std::string& reader = it->second.first;
  const bool hex = it->second.second;

  std::string origin = "unnamed";
  char *name = nullptr, *value = nullptr;
  for (const mosquitto_property* p = mosquitto_property_read_string_pair(props, MQTT_PROP_USER_PROPERTY, &name, &value, false);
       p; p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, true)) {
    const bool isOrigin = name && std::strcmp(name, "origin") == 0;
    if (isOrigin) origin = CleanOrigin(value);
    std::free(name);
    std::free(value);
    name = value = nullptr;
    if (isOrigin) break;
  }
  void* correlation = nullptr;
  uint16_t correlationLen = 0;
  mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &correlationLen, false);

  std::string bytes;
  Status answer;
  if (hex) {
    // Blanks may stand between the pairs: three characters per byte at most, and a margin.
    if (payload.size() > kMaxOrderBytes * 3 + 2) {
      answer = Status::Failure(Format("too long: more than %zu bytes", kMaxOrderBytes));
    } else {
      const HexOrder h = ReadHexOrder(payload, HexOrderTexts{"bad hex", "bad hex", true});
      if (!h.Ok()) {
        std::string reason = h.refusal;
        if (const size_t nl = reason.find('\n'); nl != std::string::npos) reason.replace(nl, 1, ": ");
        answer = Status::Failure(std::move(reason));
      }
      bytes = h.bytes;
    }
  } else {
    bytes.assign(payload);
  }
  if (answer && bytes.size() > kMaxOrderBytes)
    answer = Status::Failure(Format("too long: %zu bytes, at most %zu", bytes.size(), kMaxOrderBytes));
  if (answer && bytes.empty()) answer = Status::Failure("empty order");
  if (answer && !orderFn_) answer = Status::Failure("this gateway takes no orders");
  OrderNote note{reader, hex, bytes.size(), origin, {}, std::move(answer)};
  if (correlation) note.correlation.assign(static_cast<const char*>(correlation), correlationLen);
  std::free(correlation);
  if (!note.answer) {
    PublishReply(note, true);
    return;
  }
  OrderTicket ticket;
  bool busy = false, spellStarts = false;
  {
    std::lock_guard lock(desk_->mu);
    if (!desk_->output) {
      note.answer = Status::Failure(kClosing);
    } else if (desk_->waiting.size() + desk_->answered.size() >= kMaxOrdersWaiting) {
      note.answer = Status::Failure(Format("too many orders at once: %zu wait for the gateway", kMaxOrdersWaiting));
      busy = true;
      spellStarts = desk_->refusedInSpell++ == 0;
    } else {
      ticket.desk_ = desk_;
      ticket.id_ = desk_->nextId++;
      desk_->waiting.emplace(ticket.id_, note);
    }
  }
  if (busy) {
    // One line when the bound is reached, one when the gateway has caught up: not one a refusal.
    ordersRefusedBusy_ += 1;
    if (spellStarts)
      Log(Priority::kWarning,
          Format("mqtt: %zu orders wait for the gateway; more are refused until it catches up", kMaxOrdersWaiting));
    PublishReply(note, false);
    return;
  }
  if (!note.answer) {
    PublishReply(note, true);
    return;
  }
  orderFn_(reader, bytes, "mqtt " + note.origin, std::move(ticket));
}

void MqttOutput::PublishReply(const OrderNote& o, bool journal) {
  if (journal)
    Log(o.answer ? Priority::kNotice : Priority::kWarning,
        Format("%s: order from mqtt %s (%s, %zu bytes) %s%s", o.reader.c_str(), o.origin.c_str(),
               o.hex ? "hex" : "ASCII", o.bytes, o.answer ? "queued" : "refused: ", o.answer.Reason().c_str()));
  json reply = {{"reader", Cp1252ToUtf8(o.reader)},
                {"accepted", o.answer.Ok()},
                {"bytes", o.bytes},
                {"origin", o.origin},
                {"time", IsoUtc(std::chrono::system_clock::now())}};
  if (!o.answer) reply["reason"] = Cp1252ToUtf8(o.answer.Reason());
  const std::string text = reply.dump();
  mosquitto_property* props = nullptr;
  if (!o.correlation.empty())
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, o.correlation.data(), uint16_t(o.correlation.size()));
  int mid = 0;
  const int rc = mosquitto_publish_v5(mosq_, &mid, ReaderTopic(o.reader, "order/reply").c_str(), int(text.size()),
                                      text.data(), 1, false, props);
  mosquitto_property_free_all(&props);
  // Replies share the broker's in-flight quota with the readings: the network thread counts
  // them to know when to take acknowledgements as they come. (Published by it, a reply is noted
  // before its acknowledgement can be read; published by Stop, it may not be, which no longer
  // matters then.)
  if (RefusedBeforeQueue(rc) || Transient(rc)) return;
  std::lock_guard lock(replyMu_);
  if (replyMids_.insert(mid).second) repliesInFlight_ += 1;
}

void MqttOutput::PublishAnswered() {
  std::vector<OrderNote> answered;
  uint64_t spell = 0;
  {
    std::lock_guard lock(desk_->mu);
    if (desk_->answered.empty()) return;
    answered.swap(desk_->answered);
    if (desk_->waiting.empty()) std::swap(spell, desk_->refusedInSpell);
  }
  for (const OrderNote& o : answered) PublishReply(o, true);
  if (spell)
    Log(Priority::kWarning, Format("mqtt: %llu orders refused while %zu waited for the gateway",
                                   static_cast<unsigned long long>(spell), kMaxOrdersWaiting));
}

void MqttOutput::CloseOrders() {
  std::lock_guard lock(desk_->mu);
  desk_->output = nullptr;
  for (auto& [id, o] : desk_->waiting) {
    o.answer = Status::Failure(kClosing);
    desk_->answered.push_back(std::move(o));
  }
  desk_->waiting.clear();
}

MqttOutput::ReaderOut* MqttOutput::Reader(std::string_view name) {
  auto it = readers_.find(name);
  if (it != readers_.end()) return it->second.get();
  auto out = std::make_unique<ReaderOut>();
  out->name = name;
  if (const Status level = CheckMqttTopicLevel(name); !level) {
    out->bad = true;
    Log(Priority::kWarning,
        "mqtt: reader \"" + out->name + "\": " + level.Reason() + "; its readings are not published");
  } else {
    out->topic = ReaderTopic(name, "reading");
    out->seq = &seqs_.Slot(name);
  }
  return readers_.emplace(out->name, std::move(out)).first->second.get();
}

MqttOutput::ReaderOut& MqttOutput::Slot(std::string_view reader) {
  std::lock_guard lock(mu_);
  return *Reader(reader);
}

void MqttOutput::PublishReading(std::string_view reader, const TagReading& r, std::string_view frameText, UtcTime readAt) {
  if (started_ && !stopped_) PublishReading(Slot(reader), r, frameText, readAt);
}

void MqttOutput::PublishReading(ReaderOut& reader, const TagReading& r, std::string_view frameText, UtcTime readAt) {
  if (!started_ || stopped_ || reader.bad) return;
  std::lock_guard lock(mu_);
  if (stopping_) return;
  ReaderOut* out = &reader;
  Batch& b = out->batch;
  if (b.readings == 0) {
    b.deadline = Clock::now() + std::chrono::milliseconds(settings_.batchMs);
    // One allocation per batch: its last size, a margin, and the room one reading's text is
    // written into before it is cut to size.
    b.text.reserve(out->lastBatchBytes + out->lastBatchBytes / 4 + kReadingRoom);
    b.text = '[';
    open_.push_back(out);
  } else {
    b.text += ',';
  }
  const uint64_t seq = MqttSequences::Next(*out->seq);
  AppendReadingJson(b.text, out->name, r, frameText, readAt, out->seq->epoch, seq);
  if (!settings_.discoveryPrefix.empty() && KindHasSensor(r.kind)) NoteTag(*out, r, readAt);
  ++b.readings;
  ++batched_;
  if (b.readings >= uint32_t(settings_.batchReadings)) {
    b.text += ']';
    out->lastBatchBytes = b.text.size();
    sealed_.push_back({out, std::move(b.text), b.readings});
    b.text.clear();
    b.readings = 0;
  }
}

void MqttOutput::PublishReaderStatus(std::string_view reader, const ReaderStatusView& status) {
  if (!started_ || stopped_ || !CheckMqttTopicLevel(reader)) return;
  std::lock_guard lock(mu_);
  if (stopping_) return;
  SetStatus(*Reader(reader), status);
}

void MqttOutput::SetStatus(ReaderOut& out, const ReaderStatusView& status) {
  if (out.bad) return;
  const auto d = droppedByReader_.find(out.name);
  SetRetained(ReaderTopic(out.name, "status"),
              ReaderStatusJson(out.name, status, d == droppedByReader_.end() ? 0 : d->second, out.seq->epoch,
                               std::chrono::system_clock::now(), prefix_ + "gateway/status")
                  .dump(),
              out.name);
  if (settings_.discoveryPrefix.empty() || out.announced) return;
  out.announced = true;
  for (auto& [topic, payload] : ReaderDiscovery(discovery_, out.name)) SetRetained(topic, std::move(payload), out.name);
}

void MqttOutput::SetRetained(const std::string& topic, std::string payload, const std::string& reader) {
  Retained& r = retained_[topic];
  r.payload = std::move(payload);
  r.reader = reader;
  retainedDirty_.insert(topic);
}

void MqttOutput::NoteTag(ReaderOut& out, const TagReading& r, UtcTime readAt) {
  std::string key(1, char(r.kind));
  key.append(r.id);
  auto it = out.tags.find(key);
  if (it == out.tags.end()) {
    if (out.tags.size() >= kMaxTagSensorsPerReader || tagSensors_ >= kMaxTagSensors || !CheckMqttTopicLevel(r.id)) {
      if (!out.tagsFull)
        Log(Priority::kWarning, Format("mqtt: %s: tag %s %.*s is not announced to Home Assistant (at most %zu sensor tags a reader, %zu in "
                   "all, named by topic levels); later ones neither",
                   out.name.c_str(), std::string(TagKindName(r.kind)).c_str(), int(r.id.size()), r.id.data(),
                   kMaxTagSensorsPerReader, kMaxTagSensors));
      out.tagsFull = true;
      return;
    }
    ReaderOut::Tag tag;
    tag.kind = r.kind;
    tag.id.assign(r.id);
    tag.topic = TagValueTopic(prefix_, out.name, r.kind, r.id);
    it = out.tags.emplace(std::move(key), std::move(tag)).first;
    ++tagSensors_;
    auto [topic, payload] = TagDiscovery(discovery_, out.name, r.kind, r.id);
    SetRetained(topic, std::move(payload), out.name);
  }
  ReaderOut::Tag& tag = it->second;
  tag.value = r.value;
  tag.level = r.level;
  tag.readAt = readAt;
  if (tag.dirty) return;
  tag.dirty = true;
  tagsDirty_.emplace_back(&out, &tag);
}

void MqttOutput::Forget(std::string_view reader) {
  if (!started_ || stopped_) return;
  std::lock_guard lock(mu_);
  const std::string name(reader);
  for (auto& [topic, r] : retained_)
    if (r.reader == name) SetRetained(topic, {}, name);
  for (const auto& [topic, r] : recorded_)
    if (r == name) SetRetained(topic, {}, name);
  const auto it = readers_.find(reader);
  if (it == readers_.end()) return;
  ReaderOut& out = *it->second;
  out.announced = false;
  out.tagsFull = false;
  std::erase_if(tagsDirty_, [&](const auto& d) { return d.first == &out; });
  tagSensors_ -= out.tags.size();
  out.tags.clear();
}

bool MqttOutput::Owns(const std::string& reader, const std::string& topic) const {
  if (!expected_ || !expected_->count(reader)) return false;
  if (topic == ReaderTopic(reader, "status")) return true;
  if (settings_.discoveryPrefix.empty()) return false;
  if (topic.starts_with(ReaderTopic(reader, "tag/"))) return true;
  return topic.starts_with(settings_.discoveryPrefix + "/") &&
         topic.find("/" + DiscoveryNodeId(site_, reader) + "/") != std::string::npos;
}

// The record: "+<reader>\t<topic>" when a topic is first published, "-\t<topic>" when cleared.
// Read and written whole again at the start, appended to meanwhile.
void MqttOutput::LoadRetainedRecord() {
  const std::string path = stateFolder_ + "/mqtt/retained";
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (line.size() < 2 || tab == std::string::npos) continue;
    const std::string topic = line.substr(tab + 1);
    if (line[0] == '+')
      recorded_[topic] = line.substr(1, tab - 1);
    else
      recorded_.erase(topic);
  }
  in.close();
  std::string text;
  for (const auto& [topic, reader] : recorded_) text += "+" + reader + "\t" + topic + "\n";
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
  const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (fd >= 0) ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    Log(Priority::kWarning, "mqtt: " + path + " not written (" + std::strerror(errno) + "); retained topics published now may be left "
        "behind when their reader is removed while the gateway is stopped");
    recordFailing_ = true;
  }
}

void MqttOutput::NoteRetainedOut(const std::vector<RetainedOut>& out) {
  std::string lines;
  {
    std::lock_guard lock(mu_);
    for (const RetainedOut& r : out) {
      if (!r.payload.empty()) {
        if (recorded_.emplace(r.topic, r.reader).second) lines += "+" + r.reader + "\t" + r.topic + "\n";
        continue;
      }
      if (recorded_.erase(r.topic)) lines += "-\t" + r.topic + "\n";
      // Cleared once: not sent again at each connection.
      const auto it = retained_.find(r.topic);
      if (it != retained_.end() && it->second.payload.empty() && !retainedDirty_.count(r.topic)) retained_.erase(it);
    }
  }
  if (lines.empty()) return;
  const std::string path = stateFolder_ + "/mqtt/retained";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  const bool ok = fd >= 0 && ::write(fd, lines.data(), lines.size()) == ssize_t(lines.size());
  if (fd >= 0) ::close(fd);
  if (!ok && !recordFailing_)
    Log(Priority::kWarning, "mqtt: " + path + " not written (" + std::strerror(errno) + "); retained topics published now may be left "
        "behind when their reader is removed while the gateway is stopped");
  recordFailing_ = !ok;
}

void MqttOutput::PublishFrame(std::string_view reader, std::string_view text) {
  if (!settings_.frames || !started_ || stopped_ || !linkUp_ || !CheckMqttTopicLevel(reader)) return;
  const std::string payload = json{{"reader", Cp1252ToUtf8(reader)},
                                   {"frame", Cp1252ToUtf8(text)},
                                   {"time", IsoUtc(std::chrono::system_clock::now())}}
                                  .dump();
  mosquitto_publish_v5(mosq_, nullptr, ReaderTopic(reader, "frame").c_str(), int(payload.size()), payload.data(), 0,
                       false, nullptr);
}

MqttStats MqttOutput::Stats() const {
  MqttStats s;
  {
    std::lock_guard lock(mu_);
    s.batched = batched_;
  }
  s.spooled = spooled_;
  s.spooledBytes = spooledBytes_;
  s.inFlight = inFlight_;
  s.publishedMessages = publishedMessages_;
  s.droppedMessages = droppedMessages_;
  s.droppedReadings = droppedReadings_;
  s.deliveredMessages = deliveredMessages_;
  s.deliveredReadings = deliveredReadings_;
  s.refusedByBroker = refusedByBroker_;
  s.ordersRefusedBusy = ordersRefusedBusy_;
  s.connected = linkUp_;
  return s;
}

void MqttOutput::SkipReadings(std::string_view reader, uint64_t readings) {
  if (!started_ || stopped_ || readings == 0) return;
  std::lock_guard lock(mu_);
  ReaderOut* out = Reader(reader);
  if (out->bad) return;
  MqttSequences::Advance(*out->seq, readings);
  droppedByReader_[out->name] += readings;
  droppedReadings_ += readings;
}

uint64_t MqttOutput::LastSeq(std::string_view reader) {
  std::lock_guard lock(mu_);
  return seqs_.Slot(reader).last;
}

uint64_t MqttOutput::SeqEpoch(std::string_view reader) {
  std::lock_guard lock(mu_);
  return seqs_.Slot(reader).epoch;
}

void MqttOutput::PublishGatewayStatus(std::string_view state) {
  const MqttStats s = Stats();
  const json j = {
      {"state", std::string(state)},
      {"since", IsoUtc(state == "online" ? startedAt_ : std::chrono::system_clock::now())},
      {"time", IsoUtc(std::chrono::system_clock::now())},
      {"clientId", clientId_},
      {"version", KORU_VERSION},
      {"previousStop", previousStop_},
      {"spool",
       {{"batchedReadings", s.batched},
        {"messages", s.spooled},
        {"bytes", s.spooledBytes},
        {"inFlight", s.inFlight},
        {"droppedMessages", s.droppedMessages},
        {"droppedReadings", s.droppedReadings},
        {"deliveredMessages", s.deliveredMessages},
        {"deliveredReadings", s.deliveredReadings},
        {"refusedByBroker", s.refusedByBroker}}},
  };
  const std::string text = j.dump();
  int mid = 0;
  mosquitto_publish_v5(mosq_, &mid, (prefix_ + "gateway/status").c_str(), int(text.size()), text.data(), 1, true, nullptr);
  if (state == "offline") offlineMid_ = mid;
  lastGatewayStatus_ = Clock::now();
  KickNet();
}

// Builds the messages of the batches that are due (all of them when stopping).
void MqttOutput::SpoolLoop() {
  auto lastSync = Clock::now();
  Clock::time_point stopDeadline{};
  // Kept between rounds: no allocation per round.
  std::vector<Sealed> due;
  std::deque<Event> events;
  std::vector<RetainedOut> statuses;
  for (;;) {
    const auto roundStart = Clock::now();
    due.clear();
    events.clear();
    statuses.clear();
    bool stopping;
    {
      std::unique_lock lock(mu_);
      stopping = stopping_;
      const auto now = Clock::now();
      due.swap(sealed_);
      size_t kept = 0;
      for (ReaderOut* r : open_) {
        Batch& b = r->batch;
        if (b.readings && (stopping || b.deadline <= now)) {
          b.text += ']';
          r->lastBatchBytes = b.text.size();
          due.push_back({r, std::move(b.text), b.readings});
          b.text.clear();
          b.readings = 0;
        } else if (b.readings) {
          open_[kept++] = r;
        }
      }
      open_.resize(kept);
      for (const Sealed& m : due) batched_ -= m.readings;
      events.swap(events_);
      if (now - lastTagFlush_ >= kTagValueEvery) {
        lastTagFlush_ = now;
        for (auto& [reader, tag] : tagsDirty_) {
          tag->dirty = false;
          SetRetained(tag->topic,
                      TagValueJson(reader->name, tag->kind, tag->id, tag->value, tag->level, tag->readAt).dump(),
                      reader->name);
        }
        tagsDirty_.clear();
      }
      if (connected_) {
        for (const std::string& t : retainedDirty_) {
          const Retained& r = retained_[t];
          statuses.push_back({t, r.payload, r.reader});
        }
        retainedDirty_.clear();
      }
    }
    bool online = false;

    for (Sealed& m : due) toWrite_.push_back({m.reader, std::move(m.payload), m.readings});
    WriteMessages();
    // What the disk refused waits in memory, bounded: the oldest go.
    while (toWrite_.size() > kMaxUnwritten) {
      CountDropped(toWrite_.front().reader->name, toWrite_.front().readings);
      toWrite_.pop_front();
    }

    for (const Event& e : events) {
      switch (e.kind) {
        case Event::kConnected: {
          const bool first = !connected_;
          connected_ = true;
          // What libmosquitto still holds from before is resent by it first; new messages wait
          // for a sign that the resending has begun (an acknowledgement).
          gate_ = spool_.Handed() > 0;
          gateSince_ = Clock::now();
          if (first) Log(Priority::kNotice, Format("mqtt: connected to %s", settings_.Broker().c_str()));
          // The readers' statuses go first: "online" is never seen beside a reader's state of
          // an earlier run.
          online = true;
          std::lock_guard lock(mu_);
          statuses.clear();
          for (const auto& [t, r] : retained_) statuses.push_back({t, r.payload, r.reader});
          retainedDirty_.clear();
          break;
        }
        case Event::kDisconnected:
          connected_ = false;
          break;
        case Event::kAck: {
          if (e.mid == offlineMid_) offlineAcked_ = true;
          auto it = mids_.find(e.mid);
          if (it == mids_.end()) break;
          gate_ = false;
          if (const MqttSpool::Pending* p = spool_.Find(it->second)) {
            if (e.reason >= 0x80) {
              refusedByBroker_ += 1;
              Log(Priority::kWarning, Format("mqtt: broker refused a message on %s: %s", p->Topic().c_str(),
                                             mosquitto_reason_string(e.reason)));
            } else {
              deliveredMessages_ += 1;
              deliveredReadings_ += p->readings;
            }
          }
          spool_.Done(it->second);
          mids_.erase(it);
          break;
        }
      }
    }
    if (gate_ && Clock::now() - gateSince_ > kGateTimeout) {
      Log(Priority::kWarning, "mqtt: no acknowledgement of the messages resent after reconnecting; going on");
      gate_ = false;
    }
    for (const RetainedOut& r : statuses)
      mosquitto_publish_v5(mosq_, nullptr, r.topic.c_str(), int(r.payload.size()), r.payload.data(), 1, true, nullptr);
    if (online) PublishGatewayStatus("online");
    if (!statuses.empty()) NoteRetainedOut(statuses);
    if (Pump() || !statuses.empty()) KickNet();
    spool_.FlushDone();
    spooled_ = spool_.Messages();
    spooledBytes_ = spool_.Bytes();
    inFlight_ = spool_.Handed();

    const auto now = Clock::now();
    if (connected_ && now - lastGatewayStatus_ >= kGatewayStatusEvery) PublishGatewayStatus("online");
    if (now - lastSync >= kSyncEvery) {
      spool_.Sync();
      lastSync = now;
    }
    if (stopping) {
      if (stopDeadline == Clock::time_point{}) stopDeadline = now + kStopGrace;
      // Everything is spooled now; what the broker takes in the grace is delivered.
      if (toWrite_.empty() && (!connected_ || spool_.Messages() == 0 || now >= stopDeadline)) break;
      if (!toWrite_.empty() && now >= stopDeadline) break;
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !events_.empty(); });
    } else {
      // Rounds at a steady pace: what arrives meanwhile (readings, acknowledgements) is taken
      // together, one spool write and one burst of publishing for many.
      std::unique_lock lock(mu_);
      cv_.wait_until(lock, roundStart + kSpoolRound, [this] { return stopping_; });
    }
  }
  // What a full disk kept out of the spool until now goes with the process: counted and said.
  if (!toWrite_.empty()) {
    uint64_t readings = 0;
    for (const Message& m : toWrite_) {
      CountDropped(m.reader->name, m.readings);
      readings += m.readings;
    }
    Log(Priority::kError, Format("mqtt: %zu messages (%llu readings) could not be spooled before the stop and are lost",
                                 toWrite_.size(), static_cast<unsigned long long>(readings)));
    toWrite_.clear();
  }
  spool_.Sync();
}

void MqttOutput::CountDropped(const std::string& reader, uint64_t readings) {
  droppedMessages_ += 1;
  droppedReadings_ += readings;
  std::lock_guard lock(mu_);
  droppedByReader_[reader] += readings;
}

void MqttOutput::WriteMessages() {
  if (toWrite_.empty()) return;
  if (writeFailing_ && Clock::now() - lastWriteRetry_ < kWriteRetry) return;
  std::vector<MqttSpool::Item> items;
  // A message no record can hold would stop every later one: it goes, counted.
  for (auto it = toWrite_.begin(); it != toWrite_.end();) {
    if (it->payload.size() <= MqttSpool::kMaxPayload) {
      ++it;
      continue;
    }
    Log(Priority::kWarning,
        Format("mqtt: %s: a message of %zu bytes is more than the spool takes; dropped (%u readings)",
               it->reader->name.c_str(), it->payload.size(), it->readings));
    CountDropped(it->reader->name, it->readings);
    it = toWrite_.erase(it);
  }
  while (!toWrite_.empty()) {
    items.clear();
    for (const Message& m : toWrite_) items.push_back({m.reader->topic, m.reader->name, m.readings, false, m.payload});
    size_t written = 0;
    if (const Status appended = spool_.AppendSome(items.data(), items.size(), written); !appended) {
      if (!writeFailing_)
        Log(Priority::kError, "mqtt: spool not written (" + appended.Reason() +
                                  "); readings kept in memory and the write tried every second");
      writeFailing_ = true;
      lastWriteRetry_ = Clock::now();
      return;
    }
    toWrite_.erase(toWrite_.begin(), toWrite_.begin() + std::ptrdiff_t(written));
  }
  if (writeFailing_) Log(Priority::kNotice, "mqtt: spool written again");
  writeFailing_ = false;
}

size_t MqttOutput::Pump() {
  if (!connected_ || gate_) return 0;
  std::string payload;
  size_t handed = 0;
  while (spool_.Handed() < window_) {
    MqttSpool::Pending* p = spool_.NextToHand();
    if (!p) break;
    if (const Status taken = spool_.TakePayload(*p, payload); !taken) {
      Log(Priority::kWarning, "mqtt: " + taken.Reason() + "; message given up");
      CountDropped(p->Reader(), p->readings);
      spool_.Done(p->id);
      continue;
    }
    int mid = 0;
    const int rc = mosquitto_publish_v5(mosq_, &mid, p->Topic().c_str(), int(payload.size()), payload.data(), 1,
                                        p->retain, nullptr);
    if (Transient(rc)) break;
    if (RefusedBeforeQueue(rc)) {
      Log(Priority::kWarning,
          Format("mqtt: message on %s refused by the client library: %s", p->Topic().c_str(), mosquitto_strerror(rc)));
      refusedByBroker_ += 1;
      spool_.Done(p->id);
      continue;
    }
    // Any other result (no connection...) came after the message was queued: libmosquitto
    // sends it once connected again.
    mids_[mid] = p->id;
    spool_.MarkHanded(p->id);
    ++handed;
    publishedMessages_ += 1;
  }
  return handed;
}

void MqttOutput::Stop() {
  if (!started_ || stopped_) return;
  // Orders not answered yet are answered now; their replies go out before the DISCONNECT.
  CloseOrders();
  PublishAnswered();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  spoolThread_.join();
  if (linkUp_) {
    offlineAcked_ = false;
    PublishGatewayStatus("offline");
    // The acknowledgement arrives as an event nobody reads now: wait for it here, briefly.
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < until && linkUp_) {
      std::unique_lock lock(mu_);
      bool acked = false;
      for (const Event& e : events_) acked = acked || (e.kind == Event::kAck && e.mid == offlineMid_);
      if (acked) break;
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  // The DISCONNECT (no last will then) is sent by the network thread, given a second for it.
  stopDeadline_ = (Clock::now() + std::chrono::seconds(1)).time_since_epoch().count();
  mosquitto_disconnect(mosq_);
  {
    std::lock_guard lock(netWaitMu_);
    netStop_ = true;
  }
  netWaitCv_.notify_all();
  netThread_.join();
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  const MqttStats s = Stats();
  spool_.Close();
  stopped_ = true;
  linkUp_ = false;
  std::ofstream(stateFolder_ + "/mqtt/stopped") << "clean\n";
  Log(Priority::kNotice,
      Format("mqtt: stopped; %llu messages delivered, %llu left in the spool for the next start, %llu dropped",
             static_cast<unsigned long long>(s.deliveredMessages), static_cast<unsigned long long>(s.spooled),
             static_cast<unsigned long long>(s.droppedMessages)));
}

}  // namespace koru
