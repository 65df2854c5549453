#pragma once
// The parameters that ORBX and KVR readers report in their answers: for each pair of read and
// write codes, the name and how the value byte is explained. The reader catalogue and order
// builder may take their names and value texts from here where they agree.
#include <cstdint>
#include <span>
#include <string_view>

namespace koru {

struct ValueText {
  uint8_t value;
  const char* text;
};

enum class AnswerValueKind {
  kText,          // "(%s)" with the value's text
  kNumber,        // "(%d<unit>)" with the value byte, unsigned
  kSignedNumber,  // "(%d)" with the value byte read as a signed 8-bit number
  kFlags,         // one line per flag bit (ORBX codes 22 and 23)
};

struct AnswerParameter {
  uint8_t readCode;
  uint8_t writeCode;
  const char* name;
  AnswerValueKind kind;
  std::span<const ValueText> texts;  // kText
  const char* otherText;             // kText: a value missing from texts
  const char* unit;                  // kNumber: after the number
};

// One flag bit of the ORBX configuration flags.
struct FlagText {
  uint8_t mask;
  const char* label;
  const char* clear;
  const char* set;
};

std::span<const AnswerParameter> OrbxAnswerParameters();
std::span<const AnswerParameter> KvrAnswerParameters();
std::span<const FlagText> OrbxConfigurationFlags();

// The parameter whose read or write code is code; null when none.
const AnswerParameter* FindAnswerParameter(std::span<const AnswerParameter> table, unsigned code);
// The text of a value of a kText parameter (otherText when the value has none).
std::string_view ValueTextOf(const AnswerParameter& parameter, unsigned value);

}  // namespace koru
