#include "decode_subsystem.h"

#include "decoders.h"
#include "ids.h"
#include "session.h"

namespace koru {

DecodeSubsystem::DecodeSubsystem(CKORUDlg& session) : session_(session) {
  // While the operator types, the model is rebuilt silently (unusable while malformed); the
  // error is said once the edit is left or Enter pressed, once for each malformed text.
  session_.RegisterCommand(ids::kModelEdit, [this] {
    if (!ParseAnalysisModel(session_, model_)) reportedModel_.reset();
  });
  session_.RegisterCommand(ids::kCmdModelEditDone, [this] {
    if (ParseAnalysisModel(session_, model_)) {
      if (reportedModel_ != model_.text) session_.dialogs.MessageBox(kModelFormatError);
      reportedModel_ = model_.text;
    } else {
      reportedModel_.reset();
    }
  });

  for (int mode = 1; mode <= 12; ++mode) {
    if (PlainDecoder decode = PlainDecoderOf(mode)) {
      session_.SetConsumer(mode, [this, decode](const std::string& frame) {
        decode(frame, session_.DecodeContextNow(), session_.console);
      });
    }
  }
  // The field analysis works on the controls as they are when the frame arrives.
  session_.SetConsumer(kCustom, [this](const std::string& frame) {
    session_.ReadControls();
    AnalyseCustomFrame(frame, model_, session_.DecodeContextNow(), session_.console);
  });
}

}  // namespace koru
