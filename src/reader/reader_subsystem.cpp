#include "reader_subsystem.h"

#include "decode_context.h"
#include "ids.h"
#include "send_order.h"
#include "session.h"

namespace koru {
namespace {

// Decoder pieces go to the console through the session, like every other writer's.
class SessionSink : public PieceSink {
 public:
  explicit SessionSink(CKORUDlg& s) : s_(s) {}
  void Put(std::string_view text, Colour colour, bool lineFeed) override {
    s_.AppendToConsole(text, colour, false, lineFeed);
  }

 private:
  CKORUDlg& s_;
};

// The radio acknowledgement goes out as it stands, without an echo; with no link open there is
// nothing to send it on, and the "sent" line would be untrue.
ZoltAckSender AckSenderOf(CKORUDlg& s) {
  return [&s](const std::string& ack) {
    if (!s.connected || (s.transport && !s.transport->Refusal(ack.size()).empty())) return false;
    s.SendAsciiOrder(ack);
    return true;
  };
}

}  // namespace

void RegisterReaderDecoders(CKORUDlg& s, ZoltTagList& tags) {
  s.SetConsumer(kRecZolt, [&s, &tags](const std::string& frame) {
    SessionSink sink(s);
    DecodeRecZoltFrame(frame, s.DecodeContextNow(), sink, tags, AckSenderOf(s));
  });
  s.SetConsumer(kZolt, [&s, &tags](const std::string& frame) {
    SessionSink sink(s);
    DecodeZoltFrame(frame, s.DecodeContextNow(), sink, tags, AckSenderOf(s));
  });
}

ReaderSubsystem::ReaderSubsystem(CKORUDlg& s, FrameConsumer kvrDecoder)
    : s_(s), kvrDecoder_(std::move(kvrDecoder)), duplication_(s) {
  s_.RegisterCommand(ids::kCmdSendOrder, [this] { RunSendOrderCommand(s_); });
  s_.RegisterCommand(ids::kCmdKvrRead, [this] { duplication_.OnReadCommand(); });
  s_.RegisterCommand(ids::kCmdKvrWrite, [this] { duplication_.OnWriteCommand(); });
  s_.RegisterCommand(ids::kCmdZoltTagList, [this] { OnTagListCommand(); });
  s_.RegisterTimer(ids::kTimerDuplication, [this](int) { duplication_.OnTimer(); });
  s_.SetConsumer(kKvr, [this](const std::string& frame) { OnKvrFrame(frame); });
  RegisterReaderDecoders(s_, tags_);
  s_.onConnectionOpened.push_back([this] {
    tags_.Clear();
    duplication_.OnConnectionOpened();
  });
}

void ReaderSubsystem::OnKvrFrame(const std::string& frame) {
  if (s_.kvrReadInProgress || s_.kvrWriteInProgress)
    duplication_.HandleDuplicationAnswer(frame);
  else if (kvrDecoder_)
    kvrDecoder_(frame);
}

void ReaderSubsystem::OnTagListCommand() {
  if (s_.readerMode != kZolt) return;
  if (!s_.connected) {
    s_.dialogs.MessageBox("Error: Reader Disconnected!");
    return;
  }
  SessionSink sink(s_);
  PrintZoltTagList(tags_, sink);
}

}  // namespace koru
