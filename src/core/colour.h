#pragma once
#include <cstdint>

namespace koru {

// A console colour as red, green, blue, in one aligned word (docs/performance.md).
struct alignas(4) Colour {
  uint8_t r = 0, g = 0, b = 0;
  uint8_t zero = 0;  // copied with the rest as one word
  constexpr bool operator==(const Colour&) const = default;
  // The 0x00BBGGRR word form the settings and the console use.
  constexpr uint32_t Word() const { return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16); }
};

constexpr Colour Rgb(int r, int g, int b) {
  return Colour{uint8_t(r), uint8_t(g), uint8_t(b)};
}

namespace colours {
inline constexpr Colour kFrame = Rgb(157, 135, 105);
inline constexpr Colour kLabel = Rgb(104, 131, 139);
inline constexpr Colour kValue = Rgb(72, 84, 107);
inline constexpr Colour kUnknownFrame = Rgb(48, 175, 48);
inline constexpr Colour kReceivedGrey = Rgb(127, 127, 127);  // undecoded received text
inline constexpr Colour kHelpGrey = Rgb(64, 64, 64);         // help texts, system lines
inline constexpr Colour kDuplicationGrey = Rgb(128, 128, 128);
// Echo colours of the senders.
inline constexpr Colour kManualBinary = Rgb(0x00, 0x93, 0x00);
inline constexpr Colour kManualAscii = Rgb(0xFF, 0x00, 0x00);
inline constexpr Colour kPeriodicBinary = Rgb(0x38, 0x8E, 0x8E);
inline constexpr Colour kPeriodicAscii = Rgb(0x8B, 0x8B, 0x00);
inline constexpr Colour kResponseBinary = Rgb(0x80, 0x00, 0x80);
inline constexpr Colour kResponseAscii = Rgb(0xFF, 0x68, 0x20);
inline constexpr Colour kScript = Rgb(0x4B, 0x00, 0x82);
inline constexpr Colour kSendOrder = Rgb(255, 0, 0);
}  // namespace colours

}  // namespace koru
