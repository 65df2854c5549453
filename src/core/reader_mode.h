#pragma once
// ReaderMode: which decoder explains the frames, 1 to 12, named as in the reader-mode list and
// the settings key "ANALYSIS".
#include <string_view>

namespace koru {

enum ReaderModeValue : int {
  kOrbx = 1, kKvr = 2, kRecZolt = 3, kZolt = 4, kCustom = 5, kHumidity = 6, kTemperature = 7,
  kTiv = 8, kLux = 9, kVexa = 10, kRux = 11, kWq = 12,
};
// "ORBX" ... "WQ" for 1..12; empty for any other value.
std::string_view ReaderModeName(int mode);
// 1..12, or 0 for a text that names no reader mode (exact comparison).
int ReaderModeFromName(std::string_view name);

}  // namespace koru
