/*
 * Builds failure statuses from errno values, lower-casing the system text so it reads
 * mid-sentence.
 */
#include "status.h"

#include <cstring>

namespace koru {

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

Status Status::FromErrno(int error) { return Failure(LowerFirst(std::strerror(error)), error); }

}  // namespace koru
