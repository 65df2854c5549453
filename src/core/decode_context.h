#pragma once
#include <string_view>

namespace koru {

// What a decoder may read of the session: nothing else.
struct DecodeContext {
  bool timeStamp = false;
  std::string_view timeOfDay;  // TimeOfDayText
  bool binaryDisplay = false;
  float luxDivisionFactor = 0.53f;
  int readerMode = 1;
};

}  // namespace koru
