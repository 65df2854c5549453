/*
 * Maps reader modes 1 to 12 to their names and back through one table indexed by mode; slot 0 is
 * never used.
 */
#include "reader_mode.h"

namespace koru {

namespace {
constexpr std::string_view kReaderModeNames[13] = {"",    "ORBX", "KVR", "RECZOLT", "ZOLT", "CUSTOM", "HUMIDITY",
                                                   "TEMPERATURE", "TIV", "LUX", "VEXA", "RUX", "WQ"};
}  // namespace

std::string_view ReaderModeName(int mode) {
  return mode >= 1 && mode <= 12 ? kReaderModeNames[mode] : std::string_view();
}

int ReaderModeFromName(std::string_view name) {
  // Only slots 1 to 12 are compared, so the empty slot 0 is never matched.
  for (int m = 1; m <= 12; ++m)
    if (kReaderModeNames[m] == name) return m;
  return 0;
}

}  // namespace koru
