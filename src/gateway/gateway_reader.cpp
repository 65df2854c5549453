/*
 * Runs one reader: the constructor wires a daily log, an optional share port and a ReaderChannel
 * that reports back to this object as observer, reading sink and log-keeper events. Bytes reach
 * OnReceived, decoded pieces OnPiece and readings Add, and each is handed to every output.
 * Connection callbacks move health_ through SetState, which notifies outputs only on a real
 * change. Tick, once a second, updates rates, raises the silence alarm, commits the log and every
 * kRetryTicks ticks retries the log and the share port.
 */
#include "gateway_reader.h"

#include "colour.h"
#include "host_address.h"
#include "text.h"

namespace koru::gateway {

std::string_view ReaderStateName(ReaderState state) {
  switch (state) {
    case ReaderState::kConnecting: return "connecting";
    case ReaderState::kUp: return "up";
    case ReaderState::kDown: return "down";
    case ReaderState::kSilent: return "silent";
  }
  return "?";
}

namespace {

// Rounds to the nearest second: 1499 ms shows "1 s", 1500 ms shows "2 s".
std::string Seconds(int64_t ms) { return Format("%lld s", static_cast<long long>((ms + 500) / 1000)); }

constexpr int kReadsPerWake = 4096;  // 4 MiB a round at most: 80 MB/s a reader

}  // namespace

// Order matters: log_ comes before the channel, which is given log_.get() (null with LOG off), and
// the channel comes before the LogKeeper built over its pipeline's console. outputs_ is a
// reference, so the caller's vector must outlive the reader.
GatewayReader::GatewayReader(const ReaderConfig& config, EventLoop& loop, Timers& timers, int timerBase,
                             GatewayClock& clock, const Journal& journal, const std::vector<ReaderOutput*>& outputs)
    : config_(config), timerBase_(timerBase), clock_(clock), journal_(journal), outputs_(outputs) {
  if (config_.log) {
    log_ = std::make_unique<DailyLog>(config_.logFolder, config_.name, clock_);
    log_->onOpenFailed = [this](const std::string& path, const Status& why) {
      logTrouble_ = true;
      Say(Priority::kError, "cannot open the log " + path + ": " + why.Reason() +
                                Format("; trying again every %d s", kRetryTicks));
    };
  }
  if (config_.sharePort) {
    share_ = std::make_unique<SharePort>(loop, config_.shareClientBufferBytes, config_.shareClients);
    share_->onEvent = [this](Priority priority, const std::string& line) { Say(priority, line); };
    // A share client's bytes are an order: only an Ok answer from Refusal lets Send queue it, and
    // a refused order is journalled and dropped.
    share_->onOrder = [this](std::string_view order) {
      const Status taken = channel_->Refusal(order.size());
      if (!taken.Ok()) {
        Say(Priority::kWarning,
            Format("order of %zu bytes from the share port not sent: ", order.size()) + taken.Reason());
        return;
      }
      channel_->Send(order);
    };
  }
  ChannelSettings s;
  s.link = config_.link;
  // The gateway's loop wakes once a round (50 ms): a fast device is read to the end each time.
  s.link.readsPerWake = kReadsPerWake;
  s.keep = kReaderKeepPolicy;
  s.pipeline = config_.pipeline;
  channel_ = std::make_unique<ReaderChannel>(s, loop, timers, timerBase, clock_, static_cast<ChannelObserver&>(*this),
                                             static_cast<TagReadingSink*>(this), log_.get());
  // Only the log's bytes are wanted of the console, not its lines.
  channel_->Pipeline()->KeepNoText();
  if (log_) logKeeper_ = std::make_unique<LogKeeper>(channel_->Pipeline()->Console(), log_->Log(), *log_, clock_,
                                                     static_cast<LogKeeperEvents&>(*this));
  // Records each piece so that Add can pass piece_ and pieceMs_ along with every reading.
  channel_->Pipeline()->onPiece = [this](std::string_view piece) { OnPiece(piece); };
}

GatewayReader::~GatewayReader() { Stop(); }

// attached_[i] keeps what outputs_[i] returned, the pairing Add relies on. Describe() starts with
// "name: ", so for dock-1 substr(8) keeps "serial /dev/ttyUSB0 ..." because Say adds the name
// itself. A failed Open sets logTrouble_ and leaves the retry to Tick.
void GatewayReader::Start() {
  const int64_t now = clock_.UtcMs();
  health_ = ReaderHealth{};
  health_.sinceMs = now;
  lastTickMs_ = now;
  running_ = true;
  attached_.clear();
  for (ReaderOutput* o : outputs_) attached_.push_back(o->Attach(config_.name));
  Say(Priority::kInfo, "starting: " + config_.Describe().substr(config_.name.size() + 2));
  if (log_) {
    const Status opened = log_->Open();
    if (!opened) {
      logTrouble_ = true;
      Say(Priority::kError, "cannot open the log " + log_->PathFor(clock_.Now()) + ": " + opened.Reason() +
                                Format("; trying again every %d s", kRetryTicks));
    }
  }
  if (share_) ListenShare();
  channel_->Connect();
}

// running_ makes a second call, such as the destructor's, do nothing. The console is flushed
// before the log closes, so pending bytes are passed on while the log is still open.
void GatewayReader::Stop() {
  if (!running_) return;
  running_ = false;
  channel_->Disconnect();
  channel_->Pipeline()->Console().Flush();
  if (log_) log_->Close();
  if (share_) share_->Close();
  for (ReaderOutput* o : outputs_) o->OnStopped(config_.name);
}

// shareTrouble_ keeps retries quiet: the first failure is journalled as an error, later failures
// every kRetryTicks ticks are not, and the next success gives one notice.
void GatewayReader::ListenShare() {
  const Status listening = share_->Listen(config_.shareAddress, config_.sharePort);
  if (listening) {
    if (shareTrouble_) Say(Priority::kNotice, "share port " + HostPortText(config_.shareAddress, config_.sharePort) + " open");
    shareTrouble_ = false;
    return;
  }
  if (!shareTrouble_)
    Say(Priority::kError, "cannot share on " + HostPortText(config_.shareAddress, config_.sharePort) + ": " +
                              listening.Reason() + Format("; trying again every %d s", kRetryTicks));
  shareTrouble_ = true;
}

// An unchanged state returns early, so sinceMs keeps when the state began and outputs see
// changed=true only on a transition.
void GatewayReader::SetState(ReaderState state, int64_t nowMs) {
  if (health_.state == state) return;
  health_.state = state;
  health_.sinceMs = nowMs;
  NotifyHealth(true);
}

void GatewayReader::NotifyHealth(bool changed) {
  health_.reconnects = channel_->Keeper().Reconnects();
  health_.bytes = channel_->BytesReceived();
  health_.frames = channel_->Pipeline()->Frames();
  if (log_) health_.linesNotLogged = log_->Log().LostLines() + log_->LinesNotOpen();
  if (share_) health_.droppedShareClients = share_->DroppedClients();
  for (ReaderOutput* o : outputs_) o->OnHealth(config_.name, health_, changed);
}

// The first connection says "up"; a later one, or one after a retry, gives the time since
// downSinceMs_ and the reconnect count. Resetting lastBytesMs_ restarts the silence clock at
// connection.
void GatewayReader::OnUp(bool afterRetry, bool) {
  const int64_t now = clock_.UtcMs();
  upSinceMs_ = now;
  lastBytesMs_ = now;
  if (everUp_ || afterRetry) {
    Say(Priority::kNotice, Format("up again after %s (reconnect %llu)", Seconds(now - downSinceMs_).c_str(),
                                  static_cast<unsigned long long>(channel_->Keeper().Reconnects())));
  } else {
    Say(Priority::kInfo, "up");
  }
  everUp_ = true;
  health_.lastFailure.clear();
  SetState(ReaderState::kUp, now);
}

void GatewayReader::OnAttemptFailed(const Status& why, bool retrying) {
  const int64_t now = clock_.UtcMs();
  downSinceMs_ = now;
  health_.lastFailure = why.Reason();
  Say(Priority::kWarning, "cannot connect: " + why.Reason() +
                              (retrying ? "; trying again (1 s, backing off to 30 s)" : "; not trying again"));
  SetState(ReaderState::kDown, now);
}

void GatewayReader::OnLost(const Status& why, bool retrying) {
  const int64_t now = clock_.UtcMs();
  downSinceMs_ = now;
  health_.lastFailure = why.Reason();
  Say(Priority::kWarning, "lost: " + why.Reason() + (retrying ? "; reconnecting" : "; not trying again"));
  SetState(ReaderState::kDown, now);
}

// Only the reason and a journal line change; the state and downSinceMs_ stay as they are.
void GatewayReader::OnRetryFailed(const Status& why) {
  health_.lastFailure = why.Reason();
  Say(Priority::kError, "cannot connect again: " + why.Reason() + "; still trying");
}

// Share clients get the raw bytes first, silent or not. Any bytes end a silence, and lastBytesMs_
// is where Tick measures silence from.
void GatewayReader::OnReceived(std::string_view bytes) {
  if (share_) share_->Broadcast(bytes);
  const int64_t now = clock_.UtcMs();
  if (health_.state == ReaderState::kSilent) {
    Say(Priority::kNotice, "no longer silent: bytes again after " + Seconds(now - lastBytesMs_));
    SetState(ReaderState::kUp, now);
  }
  lastBytesMs_ = now;
}

void GatewayReader::OnPiece(std::string_view piece) {
  piece_ = piece;
  pieceMs_ = clock_.UtcMs();
  health_.lastFrameMs = pieceMs_;
  for (ReaderOutput* o : outputs_) o->OnFrame(config_.name, piece, pieceMs_);
}

// Outputs past the end of attached_, as before Start, get nullptr.
void GatewayReader::Add(const TagReading& reading) {
  ++health_.readings;
  for (size_t i = 0; i < outputs_.size(); ++i)
    outputs_[i]->OnReading(config_.name, i < attached_.size() ? attached_[i] : nullptr, reading, piece_, pieceMs_);
}

// Rates are counts since the last tick over the elapsed time, at least 1 ms: 100 new frames after
// 2000 ms give 50 frames/s.
void GatewayReader::Tick() {
  const int64_t now = clock_.UtcMs();
  ++ticks_;
  const uint64_t frames = channel_->Pipeline()->Frames();
  const double seconds = double(std::max<int64_t>(1, now - lastTickMs_)) / 1000.0;
  health_.framesPerS = double(frames - framesAtTick_) / seconds;
  health_.readingsPerS = double(health_.readings - readingsAtTick_) / seconds;
  framesAtTick_ = frames;
  readingsAtTick_ = health_.readings;
  lastTickMs_ = now;

  // Only an up reader turns silent. With a 60 s limit this happens on the first tick 60000 ms or
  // more after the last byte, and only once, since the state then leaves kUp.
  if (health_.state == ReaderState::kUp && config_.silenceLimitS > 0 &&
      now - lastBytesMs_ >= int64_t(config_.silenceLimitS) * 1000) {
    Say(Priority::kWarning, "silent: nothing received for " + Seconds(now - lastBytesMs_));
    SetState(ReaderState::kSilent, now);
  }
  if (log_) log_->CommitNow();
  if (share_) share_->Tick();
  // ticks_ counts from construction, so with kRetryTicks 5 the retries run on ticks 5, 10, 15 and
  // so on.
  if (ticks_ % kRetryTicks == 0) {
    if (log_) RetryLog();
    if (share_ && !share_->Listening()) ListenShare();
  }
  // Data written since a trouble means the log works again.
  if (log_ && logTrouble_ && log_->IsOpen() && !log_->Log().Suspended()) logTrouble_ = false;
  NotifyHealth(false);
}

void GatewayReader::OnLogSuspended(const std::string& path, const Status& why) {
  // Runs inside a commit: state changes and a journal line only.
  if (!logTrouble_)
    Say(Priority::kError, "log " + path + " stopped: " + why.Reason() + Format("; trying again every %d s", kRetryTicks));
  logTrouble_ = true;
}

void GatewayReader::OnLogClosed(const std::string& path, const Status& why) {
  if (!logTrouble_)
    Say(Priority::kError, "log " + path + " closed: " + why.Reason() + Format("; trying again every %d s", kRetryTicks));
  logTrouble_ = true;
}

void GatewayReader::OnLogRecreated(const std::string& path) {
  Say(Priority::kWarning, "log " + path + " was removed: logging goes on in a new file of that name");
}

// A count of 1 reads "1 line not logged"; any other count reads "lines".
void GatewayReader::OnLogResumed(const std::string& path, uint64_t lost) {
  logTrouble_ = false;
  Say(Priority::kNotice, Format("log %s resumed: %llu %s not logged", path.c_str(), static_cast<unsigned long long>(lost),
                                lost == 1 ? "line" : "lines"));
}

// A suspended log is retried through the LogKeeper. A log that is not open is reopened after the
// console is flushed, and a success clears logTrouble_.
void GatewayReader::RetryLog() {
  if (log_->Log().Suspended()) {
    logKeeper_->Retry();
    return;
  }
  if (!log_->IsOpen()) {
    channel_->Pipeline()->Console().Flush();
    if (log_->Open()) {
      logTrouble_ = false;
      Say(Priority::kNotice, "log " + log_->Path() + " open again");
    }
  }
}

// Uses the share port's check-then-send, but the refusal goes back to the caller instead of the
// journal.
Status GatewayReader::Order(std::string_view bytes) {
  Status taken = channel_->Refusal(bytes.size());
  if (taken.Ok()) channel_->Send(bytes);
  return taken;
}

int GatewayReader::Prune(int keepDays) { return log_ ? log_->Prune(keepDays) : 0; }

}  // namespace koru::gateway
