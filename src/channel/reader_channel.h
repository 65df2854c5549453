#pragma once
// ReaderChannel: one reader, kept connected, its bytes through a receive path. It joins a
// LinkKeeper (open, connect limit, reconnect) with the receive side, and tells its observer
// what befalls the link. Two shapes:
//  - over a receive path it does not own: the window's session, whose console, consumers and
//    automatic responses take the frames;
//  - standalone, with its own ChannelPipeline (decoder of the reader mode, console composing
//    the log's bytes): a reader of the gateway, a test. No session, dialog or control.
// Everything runs on the event loop's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channel_pipeline.h"
#include "link_keeper.h"
#include "receive_path.h"

namespace koru {

class ChannelObserver {
 public:
  virtual ~ChannelObserver() = default;
  virtual void OnUp(bool /*afterRetry*/, bool /*restored*/) {}
  virtual void OnAttemptFailed(const Status& /*why*/, bool /*retrying*/) {}
  virtual void OnLost(const Status& /*why*/, bool /*retrying*/) {}
  virtual void OnRetryFailed(const Status& /*why*/) {}
  virtual void OnDropped(size_t /*bytes*/) {}
  // Received bytes, before they enter the receive path (a share port forwards them).
  virtual void OnReceived(std::string_view /*bytes*/) {}
  // Before bytes enter the receive path: the owner brings the display options up to date.
  virtual void BeforeReceive() {}
};

struct ChannelSettings {
  LinkSettings link;
  KeepPolicy keep;
  PipelineSettings pipeline;
};

class ReaderChannel : private KeeperEvents {
 public:
  // Over the receive path of a window session; the serial listener cuts with `listener`.
  ReaderChannel(EventLoop& loop, Timers& timers, int timerBase, Clock& clock, ReceivePath& path,
                ChannelObserver& observer, ListenerSettings* listener);
  // Standalone: its own pipeline; the console's tap gets the composed bytes.
  ReaderChannel(const ChannelSettings& settings, EventLoop& loop, Timers& timers, int timerBase, Clock& clock,
                ChannelObserver& observer, TagReadingSink* readings = nullptr, ConsoleTap* tap = nullptr);
  ~ReaderChannel() override;
  ReaderChannel(const ReaderChannel&) = delete;
  ReaderChannel& operator=(const ReaderChannel&) = delete;

  // Connects with the settings given (window) or those of the standalone channel.
  void Connect(const LinkSettings& link, const KeepPolicy& keep);
  void Connect() { Connect(settings_.link, settings_.keep); }
  void Disconnect() { keeper_.Stop(); }
  // True when the timer id belongs to this channel.
  bool OnTimer(int id) { return keeper_.OnTimer(id); }

  void Send(std::string_view bytes) { keeper_.Send(bytes); }
  Status Refusal(size_t bytes) const { return keeper_.Refusal(bytes); }

  LinkKeeper& Keeper() { return keeper_; }
  const LinkKeeper& Keeper() const { return keeper_; }
  ReceivePath& Path() { return path_; }
  // Standalone only (null over a session).
  ChannelPipeline* Pipeline() { return own_.get(); }
  const ChannelSettings& Settings() const { return settings_; }
  uint64_t BytesReceived() const { return bytes_; }

 private:
  // KeeperEvents
  void OnUp(bool afterRetry, bool restored) override;
  void OnAttemptFailed(const Status& why, bool retrying) override { observer_.OnAttemptFailed(why, retrying); }
  void OnLost(const Status& why, bool retrying) override { observer_.OnLost(why, retrying); }
  void OnRetryFailed(const Status& why) override { observer_.OnRetryFailed(why); }
  void OnDropped(size_t bytes) override { observer_.OnDropped(bytes); }
  void OnBytes(std::string_view bytes) override;
  void OnRecords(std::vector<SerialDataRecord>& records) override;

  ChannelSettings settings_;
  Clock& clock_;
  ChannelObserver& observer_;
  std::unique_ptr<ChannelPipeline> own_;
  ListenerSettings ownListener_;
  ReceivePath& path_;
  LinkKeeper keeper_;
  uint64_t bytes_ = 0;
};

}  // namespace koru
