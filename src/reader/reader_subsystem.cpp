#include "reader_subsystem.h"

#include "decode_context.h"
#include "ids.h"
#include "send_order.h"

namespace koru {
namespace {

// Decoder pieces go to the console through the session, like every other writer's.
class SessionSink : public PieceSink {
 public:
  explicit SessionSink(SessionWindow& window) : window_(window) {}
  void Put(std::string_view text, Colour colour, bool lineFeed) override {
    window_.AppendToConsole(text, colour, false, lineFeed);
  }

 private:
  SessionWindow& window_;
};

// The radio acknowledgement goes out as it stands, without an echo; with no link open there is
// nothing to send it on, and the "sent" line would be untrue.
ZoltAckSender AckSenderOf(const ReaderView& v) {
  return [&v](const std::string& ack) {
    if (!v.display.connected || (v.transport && !v.transport->Refusal(ack.size()).Ok())) return false;
    v.orders.SendAsciiOrder(ack);
    return true;
  };
}

}  // namespace

void RegisterReaderDecoders(const ReaderView& v, ZoltTagList& tags) {
  // Each consumer keeps its own copy of the view, which may be a temporary.
  v.tables.SetConsumer(kRecZolt, [v, &tags](const std::string& frame) {
    SessionSink sink(v.window);
    DecodeRecZoltFrame(frame, v.context.DecodeContextNow(), sink, tags, AckSenderOf(v));
  });
  v.tables.SetConsumer(kZolt, [v, &tags](const std::string& frame) {
    SessionSink sink(v.window);
    DecodeZoltFrame(frame, v.context.DecodeContextNow(), sink, tags, AckSenderOf(v));
  });
}

ReaderSubsystem::ReaderSubsystem(const ReaderView& view, FrameConsumer kvrDecoder)
    : v_(view), kvrDecoder_(std::move(kvrDecoder)), duplication_(view) {
  v_.tables.RegisterCommand(ids::kCmdSendOrder, [this] { RunSendOrderCommand(v_); });
  v_.tables.RegisterCommand(ids::kCmdKvrRead, [this] { duplication_.OnReadCommand(); });
  v_.tables.RegisterCommand(ids::kCmdKvrWrite, [this] { duplication_.OnWriteCommand(); });
  v_.tables.RegisterCommand(ids::kCmdZoltTagList, [this] { OnTagListCommand(); });
  v_.tables.RegisterTimer(ids::kTimerDuplication, [this](int) { duplication_.OnTimer(); });
  v_.tables.SetConsumer(kKvr, [this](const std::string& frame) { OnKvrFrame(frame); });
  RegisterReaderDecoders(v_, tags_);
  v_.onConnectionOpened.push_back([this] {
    tags_.Clear();
    duplication_.OnConnectionOpened();
  });
}

void ReaderSubsystem::OnKvrFrame(const std::string& frame) {
  if (duplication_.InProgress())
    duplication_.HandleDuplicationAnswer(frame);
  else if (kvrDecoder_)
    kvrDecoder_(frame);
}

void ReaderSubsystem::OnTagListCommand() {
  if (v_.display.readerMode != kZolt) return;
  if (!v_.display.connected) {
    v_.dialogs.MessageBox("Error: Reader Disconnected!");
    return;
  }
  SessionSink sink(v_.window);
  PrintZoltTagList(tags_, sink);
}

}  // namespace koru
