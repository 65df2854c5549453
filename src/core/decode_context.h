#pragma once
#include <string_view>

namespace koru {

class TagReadingSink;

// What a decoder may read of the session: nothing else.
struct DecodeContext {
  bool timeStamp = false;
  std::string_view timeOfDay;  // TimeOfDayText
  bool binaryDisplay = false;
  float luxDivisionFactor = 0.53f;
  int readerMode = 1;
  // Where tag readings go beside the text; none, and the decoders only print.
  TagReadingSink* readings = nullptr;
};

}  // namespace koru
