/*
 * Decodes the TIV, LUX, RUX and WQ tag report frames by table. Each kind has one or two Layouts
 * keyed by payload length. Each Layout lists FieldLines that say where a field's hex digits sit,
 * how to shift and mask them, how to print them and what the value is to the TagReading.
 * DecodeTagReport picks the layout and prints one line per FieldLine through PutFieldLine. When
 * the context collects readings, ReadingOf walks the same table again, so the text and the reading
 * come from the same digits.
 */
#include <cstdint>
#include <span>

#include "colour.h"
#include "decode_output.h"
#include "decoders.h"
#include "tag_reading.h"
#include "text.h"

namespace koru {

using namespace decode_detail;

namespace {

// How a field line shows its value after the decimal label.
enum class Shown {
  kDigits,        // the field's digits as received, then "h)"
  kHex,           // the computed value in "%X", then "h)"
  kLux,           // a whole line "Lux=%f"
  kLuxCorrected,  // a whole line "Lux(corrected)=%f"
};

// What a field is to the tag reading handed beside the text.
enum class Role : uint8_t { kNone, kLevel, kId, kReader, kValue, kDetail, kState };

// One field line: the value is (field >> shift) & mask, printed in the label with at least
// `width` digits (0: no padding). A kState field sets `bit` in the reading's state when not 0.
struct FieldLine {
  const char* label;
  int width;
  uint8_t pos, len;
  uint8_t shift;
  uint32_t mask;
  Shown shown;
  Role role;
  uint32_t bit = 0;
};

struct Layout {
  size_t length;
  std::span<const FieldLine> lines;
};

constexpr uint32_t kAll = 0xFFFFFFFF;

// Lines after the first start with 16 blanks.
#define L16(text) "                " text

// ID BF and RSSI BF split the same three digits. For A5F (2655), (2655 >> 5) & 0x7F = 82 is shown
// as 82 (52h), and 2655 & 0x1F = 31 as 31 (1Fh).
constexpr FieldLine kTiv10[] = {
    {" -> RSSI HF=", 3, 0, 2, 0, kAll, Shown::kDigits, Role::kLevel},
    {L16("ID TAG="), 4, 2, 3, 0, kAll, Shown::kDigits, Role::kId},
    {L16("ID BF="), 3, 5, 3, 5, 0x7F, Shown::kHex, Role::kDetail},
    {L16("RSSI BF="), 2, 5, 3, 0, 0x1F, Shown::kHex, Role::kValue},
    {L16("IR="), 0, 8, 2, 0, kAll, Shown::kDigits, Role::kReader},
};
constexpr FieldLine kTiv12[] = {
    {" -> RSSI HF=", 3, 0, 2, 0, kAll, Shown::kDigits, Role::kLevel},
    {L16("ID TAG="), 4, 2, 4, 0, kAll, Shown::kDigits, Role::kId},
    {L16("ID BF="), 3, 6, 4, 5, 0x7FF, Shown::kHex, Role::kDetail},
    {L16("RSSI BF="), 2, 6, 4, 0, 0x1F, Shown::kHex, Role::kValue},
    {L16("IR="), 0, 10, 2, 0, kAll, Shown::kDigits, Role::kReader},
};
// E is the digit at 5, M the two digits at 6-7: the lux lines read all three.
constexpr FieldLine kLux10[] = {
    {" -> RSSI HF=", 3, 0, 2, 0, kAll, Shown::kDigits, Role::kLevel},
    {L16("ID TAG="), 4, 2, 3, 0, kAll, Shown::kDigits, Role::kId},
    {L16("Lux="), 0, 5, 3, 0, kAll, Shown::kLux, Role::kNone},
    {L16("Lux(corrected)="), 0, 5, 3, 0, kAll, Shown::kLuxCorrected, Role::kValue},
    {L16("IR="), 0, 8, 2, 0, kAll, Shown::kDigits, Role::kReader},
};
// COMPTEUR and INFO FLAG read the same three digits: the count is the value shifted right by 2,
// the flag bit 0. So digits 0C5 (197) give a count of 49 and flag 1.
constexpr FieldLine kRux10[] = {
    {" -> RSSI HF=", 3, 0, 2, 0, kAll, Shown::kDigits, Role::kLevel},
    {L16("ID TAG="), 4, 2, 3, 0, kAll, Shown::kDigits, Role::kId},
    {L16("COMPTEUR="), 3, 5, 3, 2, 0x3FF, Shown::kHex, Role::kValue},
    {L16("INFO FLAG="), 2, 5, 3, 0, 0x1, Shown::kHex, Role::kState, tag_state::kInfoFlag},
    {L16("IR="), 0, 8, 2, 0, kAll, Shown::kDigits, Role::kReader},
};
constexpr FieldLine kRux12[] = {
    {" -> RSSI HF=", 3, 0, 2, 0, kAll, Shown::kDigits, Role::kLevel},
    {L16("ID TAG="), 4, 2, 4, 0, kAll, Shown::kDigits, Role::kId},
    {L16("COMPTEUR="), 3, 6, 4, 2, 0x3FF, Shown::kHex, Role::kValue},
    {L16("INFO FLAG="), 2, 6, 4, 0, 0x1, Shown::kHex, Role::kState, tag_state::kInfoFlag},
    {L16("IR="), 0, 10, 2, 0, kAll, Shown::kDigits, Role::kReader},
};
// Digit 2 holds two flags, bit 0 the switch and bit 1 low battery. The identifier begins after it
// at digit 3, so the 10- and 12-digit layouts differ only in identifier length and reader
// position.
constexpr FieldLine kWq10[] = {
    {" -> RSSI HF=", 3, 0, 2, 0, kAll, Shown::kDigits, Role::kLevel},
    {L16("ID TAG="), 4, 3, 5, 0, kAll, Shown::kDigits, Role::kId},
    {L16("INFO SWITCH="), 2, 2, 1, 0, 0x1, Shown::kHex, Role::kValue},
    {L16("IR="), 0, 8, 2, 0, kAll, Shown::kDigits, Role::kReader},
    {L16("LOW BATT="), 3, 2, 1, 1, 0x1, Shown::kHex, Role::kState, tag_state::kLowBattery},
};
constexpr FieldLine kWq12[] = {
    {" -> RSSI HF=", 3, 0, 2, 0, kAll, Shown::kDigits, Role::kLevel},
    {L16("ID TAG="), 4, 3, 7, 0, kAll, Shown::kDigits, Role::kId},
    {L16("INFO SWITCH="), 2, 2, 1, 0, 0x1, Shown::kHex, Role::kValue},
    {L16("IR="), 0, 10, 2, 0, kAll, Shown::kDigits, Role::kReader},
    {L16("LOW BATT="), 3, 2, 1, 1, 0x1, Shown::kHex, Role::kState, tag_state::kLowBattery},
};

#undef L16

// A payload length with no entry here makes the frame unknown; a 12-digit LUX payload is one such
// case.
constexpr Layout kTiv[] = {{10, kTiv10}, {12, kTiv12}};
constexpr Layout kLux[] = {{10, kLux10}};
constexpr Layout kRux[] = {{10, kRux10}, {12, kRux12}};
constexpr Layout kWq[] = {{10, kWq10}, {12, kWq12}};

// Lux from the exponent digit and the mantissa byte, in single precision:
// 2^E x 0.01 x (16 x byte).
float LuxOf(std::string_view digits) {
  // Example: digits 3A0 give E = 3 and M = 0xA0 x 16 = 2560, so lux = 0.01 x 8 x 2560 = 204.8. E
  // is one hex digit, at most 15, so the shift stays within 32 bits.
  unsigned e = HexValue(digits.substr(0, 1));
  unsigned m = HexValue(digits.substr(1, 2)) << 4;
  // 2^E x M needs at most 8 significant bits, so one rounding to single precision remains.
  return float(double(0.01f) * double(1u << e) * double(m));
}

void PutFieldLine(const FieldLine& f, std::string_view payload, const DecodeContext& ctx,
                  PieceSink& out) {
  std::string_view digits = payload.substr(f.pos, f.len);
  if (f.shown == Shown::kLux || f.shown == Shown::kLuxCorrected) {
    float lux = LuxOf(digits);
    // Only the corrected line divides by the context's factor; the plain line shows the raw lux.
    if (f.shown == Shown::kLuxCorrected) lux = lux / ctx.luxDivisionFactor;
    out.Put(Format("%s%f", f.label, double(lux)), colours::kLabel, true);
    return;
  }
  // The remaining lines show the label with the decimal value. kDigits echoes the received digits
  // and kHex the value after shift and mask, so ID BF shows 52h rather than the raw A5F.
  uint32_t value = (HexValue(digits) >> f.shift) & f.mask;
  std::string text = f.label;
  AppendDecimal(text, value, f.width);
  text.append(" (");
  out.Put(text, colours::kLabel, false);
  if (f.shown == Shown::kDigits) {
    out.Put(digits, colours::kValue, false);
  } else {
    text.clear();
    AppendHexUpper(text, value);
    out.Put(text, colours::kValue, false);
  }
  out.Put("h)", colours::kLabel, true);
}

TagReading ReadingOf(TagKind kind, const Layout& layout, std::string_view payload, const DecodeContext& ctx) {
  TagReading r;
  r.kind = kind;
  r.timeOfDay = ctx.timeOfDay;
  for (const FieldLine& f : layout.lines) {
    const std::string_view digits = payload.substr(f.pos, f.len);
    const uint32_t value = (HexValue(digits) >> f.shift) & f.mask;
    switch (f.role) {
      case Role::kNone: break;
      case Role::kLevel: r.level = int(value); break;
      case Role::kId: r.id = digits; r.idNumber = value; break;
      case Role::kReader: r.reader = int(value); break;
      case Role::kDetail: r.detail = value; break;
      // A zero field leaves state as it was; a non-zero one only adds its bit.
      case Role::kState: if (value) r.state |= f.bit; break;
      case Role::kValue:
        // Only the corrected lux becomes the value. For every other kValue field the value is the
        // shifted and masked number.
        r.value = f.shown == Shown::kLuxCorrected ? double(LuxOf(digits) / ctx.luxDivisionFactor) : double(value);
        break;
    }
  }
  return r;
}

void DecodeTagReport(TagKind kind, std::span<const Layout> layouts, std::string_view frame,
                     const DecodeContext& ctx, PieceSink& out) {
  std::string_view payload = StripEnds(frame, 1);
  // Under four characters nothing is printed.
  if (payload.size() < 4) return;
  const Layout* layout = nullptr;
  // The layout lengths of each kind differ, so at most one matches. A payload of the right length
  // with a non-hex digit is still unknown, since the digit check follows.
  for (const Layout& l : layouts)
    if (l.length == payload.size()) layout = &l;
  if (!layout || !IsHexDigits(payload)) {
    PutUnknownFrame(frame, ctx, out);
    return;
  }
  PutFrameLine(frame, ctx, colours::kFrame, false, out);
  for (const FieldLine& f : layout->lines) PutFieldLine(f, payload, ctx, out);
  // An empty piece that ends the line follows the field lines.
  out.Put("", colours::kLabel, true);
  // The reading is built after the text, from the same payload and layout.
  if (ctx.readings) ctx.readings->Add(ReadingOf(kind, *layout, payload, ctx));
}

}  // namespace

void DecodeTivFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  DecodeTagReport(TagKind::kTiv, kTiv, frame, ctx, out);
}
void DecodeLuxFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  DecodeTagReport(TagKind::kLux, kLux, frame, ctx, out);
}
void DecodeRuxFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  DecodeTagReport(TagKind::kRux, kRux, frame, ctx, out);
}
void DecodeWqFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  DecodeTagReport(TagKind::kWq, kWq, frame, ctx, out);
}

}  // namespace koru
