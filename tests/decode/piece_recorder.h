#pragma once
// A sink that keeps every piece a decoder writes, and the text those pieces make on a console
// whose lines never wrap.
#include <ostream>
#include <string>
#include <vector>

#include "colour.h"
#include "console.h"
#include "decode_context.h"

namespace koru::test {

struct Piece {
  std::string text;
  Colour colour;
  bool lineFeed = false;
  bool operator==(const Piece&) const = default;
};

inline void PrintTo(const Piece& p, std::ostream* os) {
  *os << "{\"" << p.text << "\", (" << int(p.colour.r) << ',' << int(p.colour.g) << ','
      << int(p.colour.b) << "), " << (p.lineFeed ? "LF" : "-") << '}';
}

class PieceRecorder : public PieceSink {
 public:
  std::vector<Piece> pieces;
  void Put(std::string_view text, Colour colour, bool lineFeed) override {
    pieces.push_back({std::string(text), colour, lineFeed});
  }
  std::string Text() const {
    std::string t;
    for (const Piece& p : pieces) {
      t += p.text;
      if (p.lineFeed) t += '\n';
    }
    return t;
  }
};

inline constexpr const char* kTestTime = "12:34:56";

inline DecodeContext Context(bool timeStamp = false, bool binary = false, float lux = 0.53f) {
  DecodeContext ctx;
  ctx.timeStamp = timeStamp;
  ctx.timeOfDay = kTestTime;
  ctx.binaryDisplay = binary;
  ctx.luxDivisionFactor = lux;
  return ctx;
}

}  // namespace koru::test
