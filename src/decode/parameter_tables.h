#pragma once
// The parameters that ORBX and KVR readers report in their answers: for each pair of read and
// write codes, the name and how the value byte is explained. The value texts are those of the
// parameter value table the Send Order form lists too.
#include <cstdint>
#include <span>
#include <string_view>

#include "parameter_values.h"

namespace koru {

enum class AnswerValueKind {
  kText,          // "(%s)" with the value's text
  kNumber,        // "(%d<unit>)" with the value byte, unsigned
  kSignedNumber,  // "(%d)" with the value byte read as a signed 8-bit number
  kFlags,         // one line per ORBX configuration flag bit (codes 22 and 23)
};

struct AnswerParameter {
  uint8_t readCode;
  uint8_t writeCode;
  const char* name;
  AnswerValueKind kind;
  std::span<const ParameterValue> values;  // kText: shown by their answer texts
  const char* otherText;                   // kText: a value missing from values
  const char* unit;                        // kNumber: after the number
};

std::span<const AnswerParameter> OrbxAnswerParameters();
std::span<const AnswerParameter> KvrAnswerParameters();

// The parameter whose read or write code is code; null when none.
const AnswerParameter* FindAnswerParameter(std::span<const AnswerParameter> table, unsigned code);
// The answer text of a value of a kText parameter (otherText when the value has none).
std::string_view ValueTextOf(const AnswerParameter& parameter, unsigned value);

}  // namespace koru
