#pragma once
// GatewayReader: one reader of the site. A standalone reader channel kept alive (reconnected
// with back-off forever), its daily log, its share port, its health and silence alarm, and
// what it hands to the outputs. Everything runs on the event loop's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daily_log.h"
#include "gateway_clock.h"
#include "gateway_config.h"
#include "journal.h"
#include "log_keeper.h"
#include "reader_channel.h"
#include "reader_health.h"
#include "reader_output.h"
#include "share_port.h"

namespace koru::gateway {

// Reconnection: 1 s after a loss, doubling up to 30 s.
inline constexpr KeepPolicy kReaderKeepPolicy{true, 1000, 30000};
// A log stopped by a full disk (or a share port that could not listen) is tried again this often.
inline constexpr int kRetryTicks = 5;

class GatewayReader : private ChannelObserver, private TagReadingSink, private LogKeeperEvents {
 public:
  GatewayReader(const ReaderConfig& config, EventLoop& loop, Timers& timers, int timerBase, GatewayClock& clock,
                const Journal& journal, const std::vector<ReaderOutput*>& outputs);
  ~GatewayReader() override;
  GatewayReader(const GatewayReader&) = delete;
  GatewayReader& operator=(const GatewayReader&) = delete;

  // Opens the log and the share port, connects.
  void Start();
  // Commits the log, closes the link and the share port.
  void Stop();
  bool OnTimer(int id) { return channel_->OnTimer(id); }
  // Once a second: rates, silence, retries of the log and the share port.
  void Tick();

  const std::string& Name() const { return config_.name; }
  const ReaderConfig& Config() const { return config_; }
  int TimerBase() const { return timerBase_; }
  const ReaderHealth& Health() const { return health_; }
  ReaderChannel& Channel() { return *channel_; }
  DailyLog* Log() { return log_.get(); }
  SharePort* Share() { return share_.get(); }
  const SharePort* Share() const { return share_.get(); }
  // An order for the reader's send queue from elsewhere than its share port; the caller
  // journals it with its origin and the answer: queued, or why it was refused.
  Status Order(std::string_view bytes);
  // Deletes log files older than the kept days.
  int Prune(int keepDays);

 private:
  // ChannelObserver
  void OnUp(bool afterRetry, bool restored) override;
  void OnAttemptFailed(const Status& why, bool retrying) override;
  void OnLost(const Status& why, bool retrying) override;
  void OnRetryFailed(const Status& why) override;
  void OnDropped(size_t bytes) override { health_.droppedOrderBytes += bytes; }
  void OnReceived(std::string_view bytes) override;
  // TagReadingSink
  void Add(const TagReading& reading) override;

  void OnPiece(std::string_view piece);
  void SetState(ReaderState state, int64_t nowMs);
  void Say(Priority priority, const std::string& text) const { journal_.Say(priority, config_.name, text); }
  // LogKeeperEvents: journal lines; a trouble is said once until the log writes again.
  void OnLogSuspended(const std::string& path, const Status& why) override;
  void OnLogClosed(const std::string& path, const Status& why) override;
  void OnLogRecreated(const std::string& path) override;
  void OnLogResumed(const std::string& path, uint64_t lostLines) override;
  void RetryLog();
  void ListenShare();
  void NotifyHealth(bool changed);

  ReaderConfig config_;
  const int timerBase_;
  GatewayClock& clock_;
  const Journal& journal_;
  const std::vector<ReaderOutput*>& outputs_;
  std::vector<void*> attached_;  // what each output keeps for this reader, since Start
  std::unique_ptr<DailyLog> log_;
  std::unique_ptr<SharePort> share_;
  std::unique_ptr<ReaderChannel> channel_;
  std::unique_ptr<LogKeeper> logKeeper_;  // over the log and the channel's console
  ReaderHealth health_;

  std::string_view piece_;  // the piece being decoded
  int64_t pieceMs_ = 0;
  int64_t upSinceMs_ = 0, lastBytesMs_ = 0;
  int64_t downSinceMs_ = 0;
  uint64_t framesAtTick_ = 0, readingsAtTick_ = 0;
  int64_t lastTickMs_ = 0;
  uint64_t ticks_ = 0;
  bool logTrouble_ = false;  // reported to the journal; cleared when the log writes again
  bool shareTrouble_ = false;
  bool everUp_ = false;
  bool running_ = false;
};

}  // namespace koru::gateway
