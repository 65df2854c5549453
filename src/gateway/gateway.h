#pragma once
// Gateway: the readers of a site on one poll event loop. It starts the readers a configuration
// names, applies a new configuration by starting, stopping or restarting only the readers that
// changed, ticks once a second (health, silence, log retries, old logs deleted after midnight,
// the status file) and measures how late its loop runs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway_clock.h"
#include "gateway_config.h"
#include "gateway_reader.h"
#include "journal.h"
#include "poll_event_loop.h"
#include "reader_output.h"

namespace koru::gateway {

class Gateway {
 public:
  static constexpr int kTickTimer = 1;
  static constexpr int kTickMs = 1000;
  // Reader i of the slots gets the timer ids kReaderTimerBase + kTimersPerReader * i and next.
  static constexpr int kReaderTimerBase = 1000;
  static constexpr int kTimersPerReader = 10;
  // The status file in the state folder.
  static constexpr const char* kStatusFileName = "koru-gateway.status";
  // Who runs: "PID START\n", START the process's start time in clock ticks after boot (field 22
  // of /proc/PID/stat), so that a later process given the same number is not taken for it.
  static constexpr const char* kPidFileName = "koru-gateway.pid";
  struct PidRecord {
    int pid = 0;
    unsigned long long startTicks = 0;
  };
  // The record of the gateway of a state folder, when there is one.
  static std::optional<PidRecord> ReadPidFile(const std::string& stateFolder);
  enum class Liveness { kRunning, kGone, kUnknown };
  // Whether that very process still runs as a koru-gateway (kUnknown: /proc does not show it).
  static Liveness LivenessOf(const PidRecord& record);

  Gateway(PollEventLoop& loop, GatewayClock& clock, const Journal& journal);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  struct Changes {
    int started = 0, stopped = 0, restarted = 0, kept = 0;
  };
  // The first call starts every reader; later calls apply the differences.
  Changes Apply(const GatewayConfig& config);
  // Every reader stopped: logs committed, links and share ports closed.
  void Stop();
  // An output gets every reader's readings, frames and health from now on (not owned).
  void AddOutput(ReaderOutput* output) { outputs_.push_back(output); }

  // What runs, for a person: the site, then one line per reader.
  std::string StatusText() const;
  std::string StatusPath() const { return config_.stateFolder + "/" + kStatusFileName; }
  std::string PidPath() const { return config_.stateFolder + "/" + kPidFileName; }
  GatewayReader* Reader(const std::string& name);
  size_t ReaderCount() const { return readers_.size(); }
  const GatewayConfig& Config() const { return config_; }
  // The longest the loop ran behind its tick, since the start.
  int64_t WorstLatenessMs() const { return worstLatenessMs_; }
  // Called at each tick (the service's watchdog).
  std::function<void()> onTick;

 private:
  void OnTimer(int id);
  void Tick();
  int FreeSlot() const;
  void StartReader(const ReaderConfig& config);
  // The pid file (until written) and the status; a failure is journalled once, and its end.
  void WriteStatusFile();
  void RemoveStateFiles();

  PollEventLoop& loop_;
  GatewayClock& clock_;
  const Journal& journal_;
  GatewayConfig config_;
  bool started_ = false;
  std::map<std::string, std::unique_ptr<GatewayReader>> readers_;
  std::map<int, GatewayReader*> bySlot_;
  std::vector<ReaderOutput*> outputs_;
  std::string today_;
  int64_t startedMs_ = 0;
  std::chrono::steady_clock::time_point lastTick_{};
  int64_t worstLatenessMs_ = 0;
  bool pidWritten_ = false;
  std::string statusTrouble_;  // why the files could not be written; empty while they can
};

}  // namespace koru::gateway
