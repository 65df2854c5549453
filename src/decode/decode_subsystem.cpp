#include "decode_subsystem.h"

#include "decoders.h"
#include "ids.h"

namespace koru {

bool ParseAnalysisModel(const DecodeView& v, AnalysisModel& model) {
  v.window.ReadControls();
  ModelParse parse = ParseAnalysisModel(v.analysisModelText, v.display.binaryMode != 0);
  model = std::move(parse.model);
  return parse.formatError;
}

DecodeSubsystem::DecodeSubsystem(const DecodeView& view) : v_(view) {
  // While the operator types, the model is rebuilt silently (unusable while malformed); the
  // error is said once the edit is left or Enter pressed, once for each malformed text.
  v_.tables.RegisterCommand(ids::kModelEdit, [this] {
    if (!ParseAnalysisModel(v_, model_)) reportedModel_.reset();
  });
  v_.tables.RegisterCommand(ids::kCmdModelEditDone, [this] {
    if (ParseAnalysisModel(v_, model_)) {
      if (reportedModel_ != model_.text) v_.dialogs.MessageBox(kModelFormatError);
      reportedModel_ = model_.text;
    } else {
      reportedModel_.reset();
    }
  });

  for (int mode = 1; mode <= 12; ++mode) {
    if (PlainDecoder decode = PlainDecoderOf(mode)) {
      v_.tables.SetConsumer(mode, [this, decode](const std::string& frame) {
        decode(frame, v_.context.DecodeContextNow(), v_.console);
      });
    }
  }
  // The field analysis works on the controls as they are when the frame arrives.
  v_.tables.SetConsumer(kCustom, [this](const std::string& frame) {
    v_.window.ReadControls();
    AnalyseCustomFrame(frame, model_, v_.context.DecodeContextNow(), v_.console);
  });
}

}  // namespace koru
