#pragma once
// ModeDecoder: the decoder of one reader mode, with what it keeps between frames (the field
// model of CUSTOM, the tag list of ZOLT and RECZOLT) and where its acknowledgements go. It is
// what a session's consumer table holds, as one object for a process without a window.
#include <string>
#include <string_view>

#include "analysis_model.h"
#include "console.h"
#include "decode_context.h"
#include "decoders.h"
#include "zolt.h"

namespace koru {

class ModeDecoder {
 public:
  // `fieldModel`: the CUSTOM mode's model text (ignored by the other modes); `binaryDisplay`
  // chooses its markers.
  ModeDecoder(int readerMode, std::string_view fieldModel = {}, bool binaryDisplay = false);

  int Mode() const { return mode_; }
  // True when CUSTOM's model text broke the letter rules (it then has no field).
  bool ModelFormatError() const { return modelError_; }
  // Where ZOLT and RECZOLT send their radio acknowledgement; none: not sent.
  ZoltAckSender ack;
  ZoltTagList& ZoltTags() { return zoltTags_; }

  void Decode(std::string_view frame, const DecodeContext& ctx, PieceSink& out);

 private:
  int mode_;
  PlainDecoder plain_;
  AnalysisModel model_;
  bool modelError_ = false;
  ZoltTagList zoltTags_;
};

}  // namespace koru
