#pragma once
// Plugs the decoders into the session: the consumers of the reader modes it decodes and the
// field-analysis model with its edit handler. RECZOLT and ZOLT belong to the reader subsystem,
// which also takes over the KVR consumer while a parameter duplication runs.
#include <optional>
#include <string>

#include "analysis_model.h"
#include "console.h"
#include "decode_context.h"
#include "ports.h"
#include "session_ports.h"
#include "session_state.h"

namespace koru {

class CKORUDlg;

// What the decoders reach of the session.
struct DecodeView {
  SessionTables& tables;        // the reader modes' consumers, the model edit's commands
  SessionWindow& window;        // the controls are read before the model is parsed
  const DecodeSource& context;  // each frame is decoded as the session is when it arrives
  Dialogs& dialogs;             // the model's format error
  PieceSink& console;           // where the decoders print
  const std::string& analysisModelText;
  const DisplayToggles& display;  // binaryMode: the markers of the model

  static DecodeView Of(CKORUDlg& session);
};

class DecodeSubsystem {
 public:
  // Registers the consumers and the model edit's handler; the session calls back into this
  // object, so it must outlive every use of the session.
  explicit DecodeSubsystem(const DecodeView& view);
  DecodeSubsystem(const DecodeSubsystem&) = delete;
  DecodeSubsystem& operator=(const DecodeSubsystem&) = delete;

  const AnalysisModel& Model() const { return model_; }

 private:
  DecodeView v_;
  AnalysisModel model_;
  std::optional<std::string> reportedModel_;  // the malformed model text last reported
};

// Reads the controls and rebuilds the model from the session's model text and display mode.
// True when the text broke the letter rules (the model then has no field).
bool ParseAnalysisModel(const DecodeView& view, AnalysisModel& model);

}  // namespace koru
