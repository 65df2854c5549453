#pragma once
// Plugs the decoders into the session: the consumers of the reader modes it decodes and the
// field-analysis model with its edit handler. RECZOLT and ZOLT belong to the reader subsystem,
// which also takes over the KVR consumer while a parameter duplication runs.
#include <optional>
#include <string>

#include "analysis_model.h"
#include "decode_context.h"

namespace koru {

class CKORUDlg;

class DecodeSubsystem {
 public:
  // Registers the consumers and the model edit's handler; the session calls back into this
  // object, so it must outlive every use of the session.
  explicit DecodeSubsystem(CKORUDlg& session);
  DecodeSubsystem(const DecodeSubsystem&) = delete;
  DecodeSubsystem& operator=(const DecodeSubsystem&) = delete;

  const AnalysisModel& Model() const { return model_; }

 private:
  CKORUDlg& session_;
  AnalysisModel model_;
  std::optional<std::string> reportedModel_;  // the malformed model text last reported
};

}  // namespace koru
