#pragma once
// The operator's field-analysis model for frames of unknown layout (reader mode CUSTOM): a
// text such as "[AABBBBCC]" in which each run of one letter, A to J in order, is one field.
#include <array>
#include <string>
#include <string_view>

#include "console.h"
#include "decode_context.h"

namespace koru {

struct AnalysisModel {
  static constexpr int kMaxFields = 10;
  static constexpr std::string_view kFieldLetters = "ABCDEFGHIJ";

  std::string text;  // the whole model text it was built from
  std::string body;  // the text between the markers
  int lastField = -1;  // -1: no field
  std::array<int, kMaxFields> first{};  // offsets in the body
  std::array<int, kMaxFields> last{};

  bool HasFields() const { return lastField >= 0; }
};

struct ModelParse {
  AnalysisModel model;
  bool formatError = false;  // the body broke the letter rules (the model then has no field)
};

inline constexpr const char* kModelFormatError = "Error On The Format Of The Analysis Model.";

// Builds the model from its text with the markers of the display mode ("[" or "(" to "]" or
// ")" in ASCII, "5B" to "5D" in binary). A text without markers or with an empty body gives a
// model without field and no error.
ModelParse ParseAnalysisModel(std::string_view modelText, bool binaryDisplay);

// Prints the frame line and, when the frame is as long as the model text, one line per field.
void AnalyseCustomFrame(std::string_view frame, const AnalysisModel& model, const DecodeContext& ctx,
                        PieceSink& out);

}  // namespace koru
