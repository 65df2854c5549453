#include "reader_channel.h"

#include "text.h"

namespace koru {

ReaderChannel::ReaderChannel(EventLoop& loop, Timers& timers, int timerBase, Clock& clock, ReceivePath& path,
                             ChannelObserver& observer, ListenerSettings* listener)
    : clock_(clock), observer_(observer), path_(path), keeper_(loop, timers, timerBase, *this, listener) {}

ReaderChannel::ReaderChannel(const ChannelSettings& settings, EventLoop& loop, Timers& timers, int timerBase,
                             Clock& clock, ChannelObserver& observer, TagReadingSink* readings, ConsoleTap* tap)
    : settings_(settings),
      clock_(clock),
      observer_(observer),
      own_(std::make_unique<ChannelPipeline>(settings.pipeline, readings)),
      path_(own_->Path()),
      keeper_(loop, timers, timerBase, *this, &ownListener_) {
  const DisplayOptions& d = settings_.pipeline.display;
  ownListener_.frameMode = d.framing ? 1 : 0;
  ownListener_.parenthesisFrames = (d.framing && d.readerMode == kKvr) ? 1 : 0;
  if (tap) own_->Console().SetTap(tap);
  // A ZOLT unit waits for its radio acknowledgement on the same link.
  own_->Decoder().ack = [this](const std::string& ack) {
    if (!keeper_.Refusal(ack.size()).Ok()) return false;
    keeper_.Send(ack);
    return true;
  };
}

ReaderChannel::~ReaderChannel() {
  keeper_.Stop();
  if (own_) own_->Console().Flush();
}

void ReaderChannel::Connect(const LinkSettings& link, const KeepPolicy& keep) {
  // Nothing of an earlier link may be glued to the first frame of this one.
  path_.Buffer().Clear();
  keeper_.Start(link, keep);
}

void ReaderChannel::OnUp(bool afterRetry, bool restored) {
  if (afterRetry) path_.Buffer().Clear();
  // Standalone, the time stamp runs from the link's first moment as the window's clock does.
  if (own_) path_.timeOfDay = FormatSecondsOfDay(clock_.Now().SecondsOfDay());
  observer_.OnUp(afterRetry, restored);
}

void ReaderChannel::OnBytes(std::string_view bytes) {
  bytes_ += bytes.size();
  observer_.OnReceived(bytes);
  observer_.BeforeReceive();
  path_.Receive(bytes, clock_.Now(), ReceivePath::Source::kSocketReads);
}

void ReaderChannel::OnRecords(std::vector<SerialDataRecord>& records) {
  for (const SerialDataRecord& r : records) {
    bytes_ += r.bytes.size();
    observer_.OnReceived(r.bytes);
  }
  observer_.BeforeReceive();
  path_.Receive(records);
}

}  // namespace koru
