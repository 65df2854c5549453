#include "tag_reading.h"

namespace koru {

namespace {

struct KindText {
  std::string_view name, unit;
};
// By TagKind.
constexpr KindText kKinds[kTagKindCount] = {
    {"ORBX", "level"},   {"KVR", "level"},       {"HUMIDITY", "%RH"}, {"TEMPERATURE", "\xB0" "C"},
    {"TIV", "RSSI BF"},  {"LUX", "lux"},         {"RUX", "count"},    {"WQ", "switch"},
    {"ZOLT", "level"},
};

}  // namespace

std::string_view TagKindName(TagKind kind) { return kKinds[int(kind)].name; }
std::string_view MainValueUnit(TagKind kind) { return kKinds[int(kind)].unit; }

double MainValue(const TagReading& r) {
  if (!std::isnan(r.value)) return r.value;
  // The kinds without a sensor value plot their radio level; a temperature outside its range
  // plots nothing.
  if (r.kind == TagKind::kTemperature || r.level < 0) return std::nan("");
  return r.level;
}

}  // namespace koru
