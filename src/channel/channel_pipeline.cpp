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
  DecodeContext ctx;
  ctx.timeStamp = settings_.display.timeStamp;
  ctx.timeOfDay = path_.timeOfDay;
  ctx.binaryDisplay = settings_.display.binary;
  ctx.luxDivisionFactor = settings_.luxDivisionFactor;
  ctx.readerMode = settings_.display.readerMode;
  ctx.readings = readings_;
  return ctx;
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
