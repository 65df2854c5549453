#include "decode_subsystem.h"

#include "decoders.h"
#include "ids.h"
#include "session.h"

namespace koru {

namespace {

using Decoder = void (*)(std::string_view, const DecodeContext&, PieceSink&);

struct ModeDecoder {
  int mode;
  Decoder decode;
};

constexpr ModeDecoder kModeDecoders[] = {
    {kOrbx, DecodeOrbxFrame},         {kKvr, DecodeKvrFrame},
    {kHumidity, DecodeHumidityFrame}, {kTemperature, DecodeTemperatureFrame},
    {kTiv, DecodeTivFrame},           {kLux, DecodeLuxFrame},
    {kVexa, DecodeVexaFrame},         {kRux, DecodeRuxFrame},
    {kWq, DecodeWqFrame},
};

}  // namespace

DecodeContext DecodeSubsystem::ContextOf(const CKORUDlg& session) {
  DecodeContext ctx;
  ctx.timeStamp = session.timeStamp != 0;
  ctx.timeOfDay = session.timeOfDayText;
  ctx.binaryDisplay = session.binaryMode != 0;
  ctx.luxDivisionFactor = session.luxDivisionFactor;
  ctx.readerMode = session.readerMode;
  return ctx;
}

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

  for (const ModeDecoder& d : kModeDecoders) {
    session_.SetConsumer(d.mode, [this, decode = d.decode](const std::string& frame) {
      decode(frame, ContextOf(session_), session_.console);
    });
  }
  // The field analysis works on the controls as they are when the frame arrives.
  session_.SetConsumer(kCustom, [this](const std::string& frame) {
    session_.ReadControls();
    AnalyseCustomFrame(frame, model_, ContextOf(session_), session_.console);
  });
}

}  // namespace koru
