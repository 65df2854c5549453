#pragma once
// ChannelPipeline: the receive side of one reader without a window. Received bytes go through
// a receive path to the reader mode's decoder (or, analyze off, to the console as text), and
// the console composes the pieces exactly as the window's does; its tap (the CSV log, a
// program's output) gets every composed byte. koru-decode, the gateway's readers and the tests
// all use it, so that each of them writes the bytes the window would log.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "mode_decoder.h"
#include "receive_path.h"
#include "tag_reading.h"

namespace koru {

struct PipelineSettings {
  DisplayOptions display;
  float luxDivisionFactor = 0.53f;
  std::string fieldModel;  // CUSTOM
  // ConsoleLineLimit; none: as at the window's start (162 with framing, else 64).
  std::optional<int> lineLimit;
};

class ChannelPipeline : private ReceiveDelivery {
 public:
  explicit ChannelPipeline(const PipelineSettings& settings, TagReadingSink* readings = nullptr);
  ChannelPipeline(const ChannelPipeline&) = delete;
  ChannelPipeline& operator=(const ChannelPipeline&) = delete;

  ReceivePath& Path() { return path_; }
  ConsoleModel& Console() { return console_; }
  ModeDecoder& Decoder() { return decoder_; }
  const PipelineSettings& Settings() const { return settings_; }
  // Pieces delivered: frames with framing on, else received pieces.
  uint64_t Frames() const { return frames_; }
  void SetTimeOfDay(std::string text) { path_.timeOfDay = std::move(text); }
  // Where the decoders hand their tag readings; none: they only print.
  void SetReadings(TagReadingSink* readings) { readings_ = readings; }
  // Keeps none of the console's text, only the bytes its tap gets, handed over at the end of
  // every pass: a reader with no screen, whose log must not lag behind its frames.
  void KeepNoText() {
    console_.KeepNoText();
    handOverEachPass_ = true;
  }
  // Called with each piece before it is decoded or printed: the readings its decoder hands
  // over meanwhile come from it.
  std::function<void(std::string_view piece)> onPiece;

 private:
  DecodeContext Context() const;
  void Decode(const std::string& frame) override;
  void Print(std::string_view line, bool lineFeed) override;
  void EndPass() override {
    if (handOverEachPass_)
      console_.Flush();
    else
      console_.Commit();
  }

  PipelineSettings settings_;
  TagReadingSink* readings_;
  ConsoleModel console_;
  ModeDecoder decoder_;
  ReceivePath path_{*this};
  uint64_t frames_ = 0;
  bool handOverEachPass_ = false;
};

}  // namespace koru
