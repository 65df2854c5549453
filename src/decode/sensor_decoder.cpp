/*
 * Decodes humidity and temperature tag frames into coloured text pieces and, when the context
 * holds a readings collection, into a TagReading. Both kinds share one 10-hex-digit layout. Each
 * public decoder passes its SensorKind to DecodeSensorFrame, which checks the payload and prints
 * level, reader and identifier. The kind's readingLine and valueOf then turn the three reading
 * digits into text and a number. TemperatureOf and TemperatureText sit outside the anonymous
 * namespace, so other files can call them.
 */
#include <cmath>
#include <cstdint>

#include "colour.h"
#include "decode_output.h"
#include "decoders.h"
#include "tag_reading.h"
#include "text.h"

namespace koru {

using namespace decode_detail;

namespace {

// The two sensor tags share one layout: LL level, III identifier, VVV reading, RR reader.
struct SensorKind {
  TagKind kind;
  const char* levelLabel;
  std::string (*readingLine)(std::string_view reading);
  float (*valueOf)(std::string_view reading);  // NaN: no value
};

// Linear compensation of a 12-bit relative-humidity reading; the constants are single-precision
// values, the arithmetic double, the result single again.
float HumidityOf(std::string_view reading) {
  const double x = HexValue(reading);
  // Example: for x = 0x800 (2048), 0.0367 x 2048 - 2.0468 = 73.11, less 1.5955e-6 x 2048 x 2048 =
  // 6.69, gives about 66.42 %.
  const double rh = (double(0.0367f) * x - double(2.0468f)) - (double(1.5955e-6f) * x) * x;
  return float(rh);
}

std::string HumidityLine(std::string_view reading) {
  return Format("h    Humid Rel=%.4f%%", double(HumidityOf(reading)));
}

std::string TemperatureLine(std::string_view reading) {
  return "h    Temperature=" + TemperatureText(reading) + "\xB0" "C";
}

constexpr SensorKind kHumidity{TagKind::kHumidity, " -> Lev/Rec=", HumidityLine, HumidityOf};
constexpr SensorKind kTemperature{TagKind::kTemperature, " -> Lev/Reader=", TemperatureLine, TemperatureOf};

void DecodeSensorFrame(const SensorKind& kind, std::string_view frame, const DecodeContext& ctx,
                       PieceSink& out) {
  // A payload under four characters prints nothing at all. Any length other than 10, or a non-hex
  // character, goes to the unknown-frame output instead.
  std::string_view payload = StripEnds(frame, 1);
  if (payload.size() < 4) return;
  if (payload.size() != 10 || !IsHexText(payload)) {
    PutUnknownFrame(frame, ctx, out);
    return;
  }
  const uint32_t level = HexValue(payload.substr(0, 2));
  out.Put(FrameLine(frame, ctx), colours::kFrame, false);
  out.Put(kind.levelLabel, colours::kLabel, false);
  // The level is printed in decimal, then the reader digits RR as received; level digits 2A with
  // reader digits 03 print 42/03.
  out.Put(Format("%u/%s", level, std::string(payload.substr(8, 2)).c_str()), colours::kValue, false);
  out.Put(Format("  ID=%s", std::string(payload.substr(2, 3)).c_str()), colours::kValue, false);
  out.Put(kind.readingLine(payload.substr(5, 3)), colours::kLabel, true);
  // The reading's value is NaN when valueOf finds none, as for a temperature outside -55..+125.
  if (ctx.readings) {
    TagReading r;
    r.kind = kind.kind;
    r.id = payload.substr(2, 3);
    r.idNumber = HexValue(r.id);
    r.reader = int(HexValue(payload.substr(8, 2)));
    r.level = int(level);
    r.value = kind.valueOf(payload.substr(5, 3));
    r.timeOfDay = ctx.timeOfDay;
    ctx.readings->Add(r);
  }
}

}  // namespace

float TemperatureOf(std::string_view reading) {
  // Sixteenths of a degree in 12-bit two's complement; 7D1..C8F lie outside -55..+125.
  const uint32_t r = HexValue(reading) & 0xFFF;
  if (r >= 0x7D1 && r <= 0xC8F) return std::nanf("");
  float sign = 1.0f;
  uint32_t m = r;
  if (r & 0x800) {
    sign = -1.0f;
    // Negative readings undo the two's complement. 0xC90 gives 0x10000 - 0xC90 = 0xF370, whose low
    // 11 bits 0x370 = 880 sixteenths make -55.0. At the top, 0x7D0 = 2000 sixteenths is +125.0,
    // the highest value let through.
    m = (0x10000 - r) & 0xFFFF;
  }
  const float size = float(m & 0x7FF) * 0.0625f;
  return size * sign;
}

std::string TemperatureText(std::string_view reading) {
  const float t = TemperatureOf(reading);
  if (std::isnan(t)) return {};
  std::string text = Format("%8.2f", double(t));
  // %8.2f pads every value in -55..+125 with at least two blanks, and dropping two leaves a width
  // of six. So 25.5 gives " 25.50" and -55 gives "-55.00".
  if (text[0] == ' ') text.erase(0, 2);
  return text;
}

void DecodeHumidityFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  DecodeSensorFrame(kHumidity, frame, ctx, out);
}

void DecodeTemperatureFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  DecodeSensorFrame(kTemperature, frame, ctx, out);
}

}  // namespace koru
