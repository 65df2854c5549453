#pragma once
// StatusService: the gateway's status page and metrics, as the [HTTP] section asks. Owns the
// board that gathers the facts (an output of the gateway, for its status file's MQTT line too)
// and the server that shows them; publishes a snapshot at each tick of the gateway; listens
// again every few seconds when the address could not be taken.
#include <memory>

#include "http_settings.h"
#include "journal.h"
#include "status_board.h"
#include "status_server.h"

namespace koru::gateway {

class StatusService {
 public:
  // A port that could not be taken is tried again this often, in ticks.
  static constexpr int kRetryTicks = 5;

  StatusService(EventLoop& loop, Gateway& gateway, MqttLink& mqtt, const GatewayClock& clock, const Journal& journal);
  ~StatusService();
  StatusService(const StatusService&) = delete;
  StatusService& operator=(const StatusService&) = delete;

  // To hand to Gateway::AddOutput.
  StatusBoard& Board() { return board_; }
  // Starts, moves or stops the server; settings as running change nothing.
  void Apply(const HttpSettings& settings);
  // Once a second, on the loop: a new snapshot; a failed listen tried again.
  void Tick();
  void Stop();

 private:
  void Listen();

  const Journal& journal_;
  StatusBoard board_;
  StatusServer server_;
  HttpSettings settings_;
  bool trouble_ = false;  // the last listen failed (journalled once)
  int ticks_ = 0;
};

}  // namespace koru::gateway
