#pragma once
// Reader maintenance plugged into the session: the Send Order command, KVR parameter
// duplication (Alt+R, Alt+W, timer 1302), the ZOLT and RECZOLT consumers and the ZOLT tag
// list (Alt+L). Build it after the frame decoders and keep it alive as long as the session.
// It reaches the session only through its ReaderView (reader_view.h).
#include <functional>
#include <string>

#include "duplication.h"
#include "reader_view.h"
#include "zolt.h"

namespace koru {

class ReaderSubsystem {
 public:
  using FrameConsumer = std::function<void(const std::string& frame)>;

  // kvrDecoder is the KVR frame decoder; KVR frames go to it unless a parameter read or write
  // is in progress.
  explicit ReaderSubsystem(const ReaderView& view, FrameConsumer kvrDecoder = {});
  ReaderSubsystem(const ReaderSubsystem&) = delete;
  ReaderSubsystem& operator=(const ReaderSubsystem&) = delete;

  ZoltTagList& tagList() { return tags_; }
  KvrDuplication& duplication() { return duplication_; }

 private:
  void OnKvrFrame(const std::string& frame);
  void OnTagListCommand();

  ReaderView v_;
  FrameConsumer kvrDecoder_;
  KvrDuplication duplication_;
  ZoltTagList tags_;
};

// Registers only the RECZOLT and ZOLT consumers, decoding into the session's console with the
// given tag list (for tools that run the pipeline without the rest of the subsystem).
void RegisterReaderDecoders(const ReaderView& view, ZoltTagList& tags);

}  // namespace koru
