/*
 * Decodes a VEXA frame whose 24-hex-digit payload holds a wash byte, a train identifier and train
 * type in 6-bit characters, a BF identifier and level, and two parameter bytes. DecodeVexaFrame
 * checks length and digits and prints the frame line. It then prints one label/value/closing line
 * per field through PutLine, showing each value decoded and also as received or in hex.
 */
#include <cstdint>
#include <string>

#include "colour.h"
#include "decode_output.h"
#include "decoders.h"
#include "text.h"

namespace koru {

using namespace decode_detail;

namespace {

struct Field {
  uint8_t pos, len;
};
// The 24-digit payload.
constexpr Field kWash{0, 2};        // bit 6: wash; bits 0-5: programme
// Each three digits carry two 6-bit characters, so the 12 identifier digits give eight characters
// and the 3 type digits two.
constexpr Field kTrainId{2, 12};    // four groups of two 6-bit characters
constexpr Field kTrainType{14, 3};  // one group
constexpr Field kBf{17, 3};         // identifier in bits 5-15, level in bits 0-4
constexpr Field kParamVexa{20, 2};
constexpr Field kParamQov{22, 2};
constexpr size_t kPayloadLength = 24;

std::string_view Of(std::string_view payload, Field f) { return payload.substr(f.pos, f.len); }

// Groups of three digits, each two 6-bit characters (code + 0x20): the text and the codes.
struct SixBitText {
  std::string text;
  std::string codes;  // "%02X" each, joined by blanks
};

// Example: digits 8A1 = 2209. The high six bits, 34 (22h), give 'B' and the low six, 33 (21h),
// give 'A', making text BA and codes "22 21". Digits short of a full group are ignored, and the
// characters fall between 20h and 5Fh.
SixBitText DecodeSixBit(std::string_view digits) {
  SixBitText r;
  for (size_t g = 0; g + 3 <= digits.size(); g += 3) {
    const uint32_t v = HexValue(digits.substr(g, 3));
    for (uint32_t code : {(v >> 6) & 0x3F, v & 0x3F}) {
      r.text.push_back(char(code + 0x20));
      if (!r.codes.empty()) r.codes.push_back(' ');
      r.codes += Format("%02X", code);
    }
  }
  return r;
}

void PutLine(const std::string& label, const std::string& value, const char* closing, PieceSink& out) {
  out.Put(label, colours::kLabel, false);
  out.Put(value, colours::kValue, false);
  out.Put(closing, colours::kLabel, true);
}

}  // namespace

void DecodeVexaFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  // StripEnds takes 3 here where the tag decoders take 1. The payload must then be exactly 24 hex
  // characters.
  const std::string_view payload = StripEnds(frame, 3);
  if (payload.size() != kPayloadLength || !IsHexText(payload)) {
    PutUnknownFrame(frame, ctx, out);
    return;
  }
  out.Put(FrameLine(frame, ctx), colours::kFrame, true);

  const uint32_t wash = HexValue(Of(payload, kWash));
  // Example: wash byte 4A has bit 6 (40h) set, so Lavage=1, and 4A & 3F = 0Ah prints Type de
  // Lavage=10 (Ah).
  const bool washed = (wash & 0x40) != 0;
  PutLine(Format(" -> Lavage=%d (", washed ? 1 : 0), washed ? "Lavage" : "Pas de Lavage", ")", out);
  PutLine(Format(" -> Type de Lavage=%02u (", wash & 0x3F), Format("%X", wash & 0x3F), "h)", out);

  const SixBitText train = DecodeSixBit(Of(payload, kTrainId));
  PutLine(Format(" -> ID Train=%s (", train.text.c_str()), train.codes, "h)", out);
  const SixBitText type = DecodeSixBit(Of(payload, kTrainType));
  PutLine(Format(" -> Type de Train=%s (", type.text.c_str()), type.codes, "h)", out);

  const uint32_t bf = HexValue(Of(payload, kBf));
  // Three digits give 12 bits, so the identifier is bits 5-11 and the level bits 0-4; A5F prints
  // ID BF=082 (52h) and RSSI BF=31 (1Fh).
  const uint32_t bfId = (bf >> 5) & 0x7FF, bfLevel = bf & 0x1F;
  PutLine(Format(" -> ID BF=%03u (", bfId), Format("%X", bfId), "h)", out);
  PutLine(Format(" -> RSSI BF=%02u (", bfLevel), Format("%02X", bfLevel), "h)", out);

  const std::string_view p1 = Of(payload, kParamVexa), p2 = Of(payload, kParamQov);
  PutLine(Format(" -> Param VEXA=%u (", HexValue(p1)), std::string(p1), "h)", out);
  // An empty line follows each parameter line.
  out.Put("", colours::kLabel, true);
  PutLine(Format(" -> Param QOV=%u (", HexValue(p2)), std::string(p2), "h)", out);
  out.Put("", colours::kLabel, true);
}

}  // namespace koru
