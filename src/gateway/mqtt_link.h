#pragma once
// MqttLink: the gateway's readers on an MQTT broker. An output of the gateway that hands each
// reading, frame and health change of every reader to MqttOutput, and brings the broker's
// orders to the readers' send queues on the event loop's thread.
//
// An order arrives on the output's network thread, which posts it to the loop with its ticket and
// returns; the loop settles the ticket (the order queued, or why not) and the output publishes
// the reply from its own thread. Neither waits for the other.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "gateway.h"
#include "journal.h"
#include "mqtt_output.h"
#include "mqtt_settings.h"
#include "poll_event_loop.h"
#include "reader_output.h"

namespace koru::gateway {

// A reader's retained status between changes of its state: its rates this often.
inline constexpr int64_t kStatusEveryMs = 5000;

class MqttLink : public ReaderOutput {
 public:
  MqttLink(PollEventLoop& loop, Gateway& gateway, const Journal& journal);
  ~MqttLink() override;
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Connects to the broker the configuration names, keeps the connection when its [MQTT]
  // settings and site are those running, or closes it and opens the new one. Without [MQTT]
  // (no HOST) nothing connects. False with error set when the output cannot start (its spool).
  bool Apply(const GatewayConfig& config, std::string& error);
  // What waits is spooled, what the broker takes in a short grace delivered, the connection
  // closed. Call after the readers stopped, so that their last readings go too.
  void Stop();
  bool Running() const { return output_ != nullptr; }
  MqttOutput* Output() { return output_.get(); }

  // ReaderOutput
  void* Attach(const std::string& reader) override;
  void OnReading(const std::string& reader, void* attached, const TagReading& reading, std::string_view frame,
                 int64_t utcMs) override;
  void OnFrame(const std::string& reader, std::string_view frame, int64_t utcMs) override;
  void OnHealth(const std::string& reader, const ReaderHealth& health, bool stateChanged) override;
  void OnStopped(const std::string& reader) override;

 private:
  // On the network thread.
  void OnOrder(std::string_view reader, std::string_view bytes, MqttOutput::OrderTicket ticket);
  void Say(Priority priority, std::string_view line) const;

  PollEventLoop& loop_;
  Gateway& gateway_;
  const Journal& journal_;
  std::unique_ptr<MqttOutput> output_;
  MqttSettings settings_;
  std::string site_, stateFolder_;
  // A reader's slot in the output, taken at its first reading under each output (Apply may
  // replace it). Never removed: readers hold pointers to these nodes.
  struct Attached {
    uint64_t generation = 0;
    MqttOutput::ReaderOut* slot = nullptr;
  };
  std::map<std::string, Attached, std::less<>> attached_;
  uint64_t generation_ = 0;  // of output_
  std::map<std::string, ReaderHealth> lastHealth_;
  std::map<std::string, int64_t> lastStatusMs_;
};

// The health of a reader as its retained status shows it.
ReaderStatusView StatusView(const ReaderHealth& health);

}  // namespace koru::gateway
