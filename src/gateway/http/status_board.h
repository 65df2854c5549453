#pragma once
// StatusBoard: what the status page, its JSON and the metrics show, gathered on the event
// loop's thread from the gateway, its readers and the MQTT link, and published as an immutable
// snapshot that other threads take whole. An output of the gateway, for the one thing the
// readers' health does not hold: each reader's last frame. It also gives the status file its
// MQTT line.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gateway.h"
#include "gateway_clock.h"
#include "mqtt_link.h"
#include "ports.h"
#include "reader_output.h"
#include "site_status.h"

namespace koru::gateway {

class StatusBoard : public ReaderOutput {
 public:
  // Frame text kept per reader, in bytes: the page shows that much.
  static constexpr size_t kFrameShown = 64;

  StatusBoard(EventLoop& loop, Gateway& gateway, MqttLink& mqtt, const GatewayClock& clock);
  StatusBoard(const StatusBoard&) = delete;
  StatusBoard& operator=(const StatusBoard&) = delete;

  // While on, Publish builds snapshots, a change of a reader's state publishes one at the end
  // of the loop's round, and last frames are kept; while off nothing is built or kept.
  void SetPublishing(bool on);
  // The facts now, as a snapshot for readers on any thread (loop thread).
  void Publish();
  // The last snapshot published; null before the first (any thread).
  std::shared_ptr<const StatusSnapshot> Current() const;
  // The facts now (loop thread).
  SiteStatus Gather() const;

  // ReaderOutput
  void OnFrame(const std::string& reader, std::string_view frame, int64_t utcMs) override;
  void OnHealth(const std::string& reader, const ReaderHealth& health, bool stateChanged) override;
  void OnStopped(const std::string& reader) override;
  std::string StatusLine() const override;

 private:
  // The MQTT link's facts now; its state's start is tracked across calls.
  MqttFacts SampleMqtt(int64_t nowMs) const;

  EventLoop& loop_;
  Gateway& gateway_;
  MqttLink& mqtt_;
  const GatewayClock& clock_;
  const int64_t startedMs_;
  bool publishing_ = false;
  bool publishPosted_ = false;
  std::unordered_map<std::string, std::string> lastFrames_;  // reader -> up to kFrameShown + 1 bytes

  // The MQTT state as last seen, and since when.
  mutable std::string mqttState_;
  mutable int64_t mqttSinceMs_ = 0;
  mutable const void* mqttOutput_ = nullptr;
  mutable bool mqttEverConnected_ = false;

  mutable std::mutex mu_;
  std::shared_ptr<const StatusSnapshot> current_;  // under mu_
};

}  // namespace koru::gateway
