#pragma once
// The gateway's MQTT output: readings of every reader published on a broker, nothing lost.
//
// Topics (site and reader names in UTF-8):
//   koru/<site>/<reader>/reading        JSON array of readings, QoS 1, from the disk spool
//   koru/<site>/<reader>/status         retained, QoS 1: the reader's health
//   koru/<site>/gateway/status          retained, QoS 1; the last will says "offline"
//   koru/<site>/<reader>/frame          QoS 0, only with FRAMES ON and while connected
//   koru/<site>/<reader>/order          ASCII order, for readers listed in ORDERS
//   koru/<site>/<reader>/order/hex      hex order ("5B 01 FF 5D")
//   koru/<site>/<reader>/order/reply    the answer to each order
//   koru/<site>/<reader>/tag/<KIND>/<id> retained, with DISCOVERY: a sensor tag's latest value
//   <discovery prefix>/.../config        retained, with DISCOVERY: Home Assistant's entities
//
// Retained topics are a reader's until it is forgotten (removed from the configuration): then
// each is cleared with an empty retained message. Which ones were published is kept in
// <state folder>/mqtt/retained, so that a start clears those of readers removed while the
// gateway was not running, or no longer published (DISCOVERY turned off, another site name).
// MQTT 5 is spoken (an order's "origin" user property and correlation data are used).
//
// Threads:
//   - the caller's (the gateway's poll loop) only calls Publish*, Forget, Stats; a reading is put in
//     its reader's batch in memory and its sequence number taken; nothing waits on the network
//     or the disk there.
//   - the spool thread writes full or timed-out batches to the spool (MqttSpool), then hands
//     spooled messages in order to libmosquitto, a bounded window at a time, and removes each
//     from the spool when the broker acknowledges it (PUBACK).
//   - the network thread runs libmosquitto's network step (mosquitto_loop, what
//     mosquitto_loop_start's thread runs) and connects again after any failure, 1 s then up to
//     4 s apart, forever: the library's own thread gives up for good after some errors (a
//     failed TLS handshake, a failed name look-up) and cannot be woken from its wait on Stop.
//     It checks each order, hands it over (the order callback, which must not wait) and
//     publishes the replies: an order's answer comes back through a queue, never waited for.
//
// Start and Stop wait on the disk and, for Stop, on the broker (a bounded grace): a caller that
// must not wait (an event loop) runs them on a thread of its own.
//
// What a kill -9 may lose: the readings still in a batch, that is those given in the last
// BATCH MS (plus the few milliseconds of writing the batch). Their sequence numbers are not
// used again, so a consumer sees the gap. What was spooled is delivered after the restart,
// before anything new; a message acknowledged just before the kill may be delivered again
// (QoS 1 is at least once: a consumer drops a seq it has seen).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "log_priority.h"
#include "mqtt_payload.h"
#include "mqtt_sequences.h"
#include "mqtt_settings.h"
#include "mqtt_spool.h"
#include "status.h"
#include "tag_reading.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace koru {

struct MqttStats {
  uint64_t batched = 0;            // readings waiting in a batch (memory)
  uint64_t spooled = 0;            // messages on disk, not yet acknowledged
  uint64_t spooledBytes = 0;
  uint64_t inFlight = 0;           // of those, handed to the client library
  uint64_t publishedMessages = 0;  // handed to the client library (again after a reconnect)
  uint64_t droppedMessages = 0;    // oldest dropped to keep the spool's bounds
  uint64_t droppedReadings = 0;
  uint64_t deliveredMessages = 0;  // acknowledged by the broker
  uint64_t deliveredReadings = 0;
  uint64_t refusedByBroker = 0;    // acknowledged with a failure reason (not authorised...)
  uint64_t ordersRefusedBusy = 0;  // orders refused while kMaxOrdersWaiting were waiting
  bool connected = false;
};

class MqttOutput {
 public:
  // One line per event, for the journal, with its priority (never holds the password).
  using LogFn = std::function<void(Priority priority, std::string_view line)>;
  struct OrderDesk;
  // The answer to one order, given once, on any thread, by whoever took the order.
  class OrderTicket {
   public:
    // Runs `take`, which hands the order to its reader and answers whether it is queued or why
    // not ("link down"...), and has the reply published. When the output answered the order
    // itself already (it stopped first), `take` is not run: the order goes nowhere.
    // `take` runs under the output's order lock: it must not wait for a thread that stops it.
    void Settle(const std::function<Status()>& take) const;

   private:
    friend class MqttOutput;
    std::shared_ptr<OrderDesk> desk_;
    uint64_t id_ = 0;
  };
  // An order for a reader: bytes to send, origin for the journal, and its ticket. Called on the
  // network thread, which moves every acknowledgement too: it hands the order over (to an
  // event loop) and returns at once; the ticket is settled later.
  using OrderFn =
      std::function<void(std::string_view reader, std::string_view bytes, std::string_view origin, OrderTicket ticket)>;

  static constexpr size_t kMaxOrderBytes = 4096;
  // Orders handed over and not yet answered, at most; those beyond are refused at once ("too
  // many orders at once"). A site's loop takes every order waiting in one round.
  static constexpr size_t kMaxOrdersWaiting = 256;

  MqttOutput(MqttSettings settings, std::string site, std::string stateFolder, LogFn log);
  ~MqttOutput();
  MqttOutput(const MqttOutput&) = delete;
  MqttOutput& operator=(const MqttOutput&) = delete;

  void OnOrder(OrderFn fn) { orderFn_ = std::move(fn); }  // before Start
  // Before Start: the readers the configuration names, with their statuses. These are on the
  // broker before the gateway's "online" status; retained topics of any other reader that a
  // previous run published are cleared. Without it nothing is cleared at the start.
  void Expect(std::vector<std::pair<std::string, ReaderStatusView>> readers);

  // Opens the spool in <stateFolder>/mqtt (delivering what a previous run left first), starts
  // the threads and the connection. Refused when the spool cannot be used or the site name
  // cannot be a topic level.
  Status Start();
  // A reader's readings waiting for their message: the JSON array's text so far.
  struct Batch {
    std::string text;
    uint32_t readings = 0;
    std::chrono::steady_clock::time_point deadline;
  };
  // A reader as the output knows it; created at its first reading or Slot, kept for the run (the
  // spool thread holds pointers to it, callers may too).
  struct ReaderOut {
    std::string name, topic;  // topic: koru/<site>/<reader>/reading
    bool bad = false;         // the name cannot be a topic level: nothing published
    MqttSequences::Counter* seq = nullptr;  // its sequence counter
    Batch batch;
    size_t lastBatchBytes = 256;  // the size of its last message, to reserve the next
    bool announced = false;       // its discovery configurations are out in this run
    struct Tag {
      TagKind kind;
      std::string id, topic;
      double value = 0;
      int level = -1;
      UtcTime readAt;
      bool dirty = false;
    };
    std::map<std::string, Tag, std::less<>> tags;  // sensor tags, by kind byte and id
    bool tagsFull = false;                         // said once that more were not announced
  };
  // The reader's place, for publishing its readings without a look-up by name (after Start).
  ReaderOut& Slot(std::string_view reader);
  // The reader's name must pass CheckMqttTopicLevel. readAt: when the frame was read.
  void PublishReading(std::string_view reader, const TagReading& r, std::string_view frameText, UtcTime readAt);
  void PublishReading(ReaderOut& reader, const TagReading& r, std::string_view frameText, UtcTime readAt);
  void PublishReaderStatus(std::string_view reader, const ReaderStatusView& status);
  // The reader is gone from the configuration: every retained topic of it cleared.
  void Forget(std::string_view reader);
  void PublishFrame(std::string_view reader, std::string_view text);
  MqttStats Stats() const;
  // Every batch spooled, what the broker takes in a short grace delivered, the gateway's
  // status set to offline, the connection closed. Nothing is lost: what was not delivered
  // stays in the spool for the next start. Orders not settled yet are answered as refused
  // ("the broker connection is closing"); a ticket settled later takes nothing. Waits up to
  // about 4 s (a broker that reads nothing). Safe to call twice.
  void Stop();

  // Readings of a reader that never reached the output: their sequence numbers are used up, so
  // that a consumer sees the gap, and they are counted as dropped.
  void SkipReadings(std::string_view reader, uint64_t readings);

  // The last sequence number given to a reader's readings, and the epoch it belongs to.
  uint64_t LastSeq(std::string_view reader);
  uint64_t SeqEpoch(std::string_view reader);
  const std::string& TopicPrefix() const { return prefix_; }

  // Sensor tags announced to Home Assistant, per reader and in all.
  static constexpr size_t kMaxTagSensorsPerReader = 64;
  static constexpr size_t kMaxTagSensors = 2000;

 private:
  struct Sealed {
    const ReaderOut* reader;
    std::string payload;
    uint32_t readings = 0;
  };
  struct Event {
    enum Kind { kConnected, kDisconnected, kAck } kind;
    int mid = 0;
    int reason = 0;
  };
  struct Message {
    const ReaderOut* reader;
    std::string payload;
    uint32_t readings = 0;
  };
  // A retained topic's latest payload (empty: to be cleared) and the reader it belongs to.
  struct Retained {
    std::string payload, reader;
  };
  struct RetainedOut {
    std::string topic, payload, reader;
  };

  static void OnConnect(mosquitto*, void*, int rc, int flags, const ::mqtt5__property* props);
  static void OnDisconnect(mosquitto*, void*, int rc, const ::mqtt5__property* props);
  static void OnPublish(mosquitto*, void*, int mid, int reason, const ::mqtt5__property* props);
  static void OnMessage(mosquitto*, void*, const ::mosquitto_message* msg, const ::mqtt5__property* props);

  ReaderOut* Reader(std::string_view name);  // under mu_
  void SpoolLoop();
  void NetLoop();
  void FlushNetEvents();  // network thread
  void KickNet();         // the network thread's step now, not at its pace
  void HandleOrder(const std::string& topic, std::string_view payload, const ::mqtt5__property* props);
  struct OrderNote;
  void PublishReply(const OrderNote& order, bool journal);
  void PublishAnswered();  // the replies the ticket holders gave
  void CloseOrders();      // those still waiting answered now
  size_t Pump();  // returns how many messages it handed to the client
  void WriteMessages();
  // A message lost: in the gateway's and its reader's counters.
  void CountDropped(const std::string& reader, uint64_t readings);
  void PublishGatewayStatus(std::string_view state);
  // Under mu_.
  void SetStatus(ReaderOut& reader, const ReaderStatusView& status);
  void SetRetained(const std::string& topic, std::string payload, const std::string& reader);
  void NoteTag(ReaderOut& reader, const TagReading& r, UtcTime readAt);
  bool Owns(const std::string& reader, const std::string& topic) const;
  // Spool thread.
  void LoadRetainedRecord();
  void NoteRetainedOut(const std::vector<RetainedOut>& out);
  std::string ReaderTopic(std::string_view reader, std::string_view leaf) const;
  void Log(Priority priority, const std::string& line) const;

  MqttSettings settings_;
  std::string site_, stateFolder_, prefix_, clientId_;
  LogFn log_;
  OrderFn orderFn_;
  std::shared_ptr<OrderDesk> desk_;  // shared with the tickets, which may outlive the output
  mosquitto* mosq_ = nullptr;
  std::thread spoolThread_, netThread_;
  bool started_ = false, stopped_ = false;
  std::string previousStop_;
  UtcTime startedAt_;
  size_t window_ = 32;

  // Shared between the threads, under mu_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<std::string, std::unique_ptr<ReaderOut>, TextHash, std::equal_to<>> readers_;
  std::vector<ReaderOut*> open_;
  std::vector<Sealed> sealed_;  // batches that reached BATCH READINGS
  std::deque<Event> events_;
  std::map<std::string, Retained> retained_;  // topic -> its latest payload, published again on connecting
  std::set<std::string> retainedDirty_;       // not yet published
  std::vector<std::pair<ReaderOut*, ReaderOut::Tag*>> tagsDirty_;  // values changed, published once a second
  size_t tagSensors_ = 0;
  std::map<std::string, std::string> recorded_;  // retained topics on the broker -> their reader
  std::optional<std::set<std::string>> expected_;
  std::vector<std::pair<std::string, ReaderStatusView>> seeds_;
  DiscoveryTopics discovery_;
  std::map<std::string, uint64_t, std::less<>> droppedByReader_;
  MqttSequences seqs_;
  uint64_t batched_ = 0;
  bool stopping_ = false;
  std::atomic<bool> netStop_{false};
  std::atomic<int64_t> stopDeadline_{0};  // steady clock ticks
  std::atomic<bool> linkUp_{false};
  std::mutex netWaitMu_;
  std::condition_variable netWaitCv_;
  bool netKick_ = false;  // under netWaitMu_
  std::atomic<uint64_t> receiveMax_{65535};  // the broker's in-flight quota (its CONNACK)
  std::vector<Event> netEvents_;  // network thread: its callbacks' events, handed over per step
  bool ordersSeen_ = false;       // network thread: in its last step
  std::mutex replyMu_;
  std::unordered_set<int> replyMids_;  // under replyMu_: replies not yet acknowledged
  std::atomic<uint64_t> repliesInFlight_{0};

  // Owned by the spool thread (read by Stats through the atomics).
  MqttSpool spool_;
  std::map<int, uint64_t> mids_;  // client message id -> spool id
  std::deque<Message> toWrite_;   // built, waiting for the spool (a full disk)
  bool connected_ = false;
  bool gate_ = false;  // after a reconnect: messages still handed are resent first
  std::chrono::steady_clock::time_point gateSince_;
  std::chrono::steady_clock::time_point lastGatewayStatus_, lastWriteRetry_;
  bool writeFailing_ = false;
  bool recordFailing_ = false;
  std::chrono::steady_clock::time_point lastTagFlush_;
  int offlineMid_ = -1;
  bool offlineAcked_ = false;
  std::atomic<uint64_t> spooled_{0}, spooledBytes_{0}, inFlight_{0}, droppedMessages_{0}, droppedReadings_{0},
      deliveredMessages_{0}, deliveredReadings_{0}, refusedByBroker_{0}, ordersRefusedBusy_{0}, publishedMessages_{0};
  std::map<std::string, std::pair<std::string, bool>> orderTopics_;  // topic -> (reader, hex)
};

}  // namespace koru
