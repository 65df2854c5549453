#pragma once
#include <string_view>

namespace koru {

class TagReadingSink;

// The display options of the check boxes and the reader mode.
struct DisplayOptions {
  bool framing = false;    // "Reader Mode": frames cut at the brackets
  bool binary = false;     // bytes shown as hex digit pairs
  bool analyze = false;    // frames go to the reader mode's decoder
  bool timeStamp = false;  // console lines begin with the time of day
  bool lineFeed = false;   // a line break after each piece
  int readerMode = 1;      // ORBX
};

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

// The one way a decode context is made, for the window and for a channel without one.
inline DecodeContext MakeDecodeContext(const DisplayOptions& display, std::string_view timeOfDay,
                                       float luxDivisionFactor, TagReadingSink* readings) {
  DecodeContext ctx;
  ctx.timeStamp = display.timeStamp;
  ctx.timeOfDay = timeOfDay;
  ctx.binaryDisplay = display.binary;
  ctx.luxDivisionFactor = luxDivisionFactor;
  ctx.readerMode = display.readerMode;
  ctx.readings = readings;
  return ctx;
}

}  // namespace koru
