/*
 * Counts each delivered piece and first hands it to onPiece. It then passes the piece to the
 * reader mode's decoder or, on the print path, appends it to the console in received grey.
 */
#include "channel_pipeline.h"

#include "colour.h"

namespace koru {

ChannelPipeline::ChannelPipeline(const PipelineSettings& settings, TagReadingSink* readings)
    : settings_(settings),
      readings_(readings),
      decoder_(settings.display.readerMode, settings.fieldModel, settings.display.binary) {
  console_.lineLimit = settings_.lineLimit.value_or(settings_.display.framing ? 162 : 64);
  path_.SetOptions(settings_.display);
}

DecodeContext ChannelPipeline::Context() const {
  // Built for each frame, so the decoder sees the current time-of-day text and whichever readings
  // sink is set now.
  return MakeDecodeContext(settings_.display, path_.timeOfDay, settings_.luxDivisionFactor, readings_);
}

void ChannelPipeline::Decode(const std::string& frame) {
  ++frames_;
  if (onPiece) onPiece(frame);
  decoder_.Decode(frame, Context(), console_);
}

void ChannelPipeline::Print(std::string_view line, bool lineFeed) {
  ++frames_;
  if (onPiece) onPiece(line);
  console_.Append(line, colours::kReceivedGrey, false, lineFeed);
}

}  // namespace koru
