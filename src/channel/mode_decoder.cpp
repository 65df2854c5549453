/*
 * Picks a reader mode's decoder once, at construction. A plain decoder is used when the mode has
 * one. Otherwise the decoder is CUSTOM with its parsed field model, or ZOLT and RECZOLT, which
 * share the tag list and the acknowledgement sender.
 */
#include "mode_decoder.h"

#include "reader_mode.h"

namespace koru {

ModeDecoder::ModeDecoder(int readerMode, std::string_view fieldModel, bool binaryDisplay)
    : mode_(readerMode), plain_(PlainDecoderOf(readerMode)) {
  if (mode_ == kCustom) {
    ModelParse parsed = ParseAnalysisModel(fieldModel, binaryDisplay);
    model_ = std::move(parsed.model);
    modelError_ = parsed.formatError;
  }
}

void ModeDecoder::Decode(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  // A plain decoder takes precedence over the mode switch below.
  if (plain_) {
    plain_(frame, ctx, out);
    return;
  }
  switch (mode_) {
    case kCustom:
      AnalyseCustomFrame(frame, model_, ctx, out);
      break;
    case kZolt:
      DecodeZoltFrame(frame, ctx, out, zoltTags_, ack);
      break;
    case kRecZolt:
      DecodeRecZoltFrame(frame, ctx, out, zoltTags_, ack);
      break;
    // Any other mode without a plain decoder writes nothing.
    default:
      break;
  }
}

}  // namespace koru
