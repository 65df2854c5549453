#pragma once
#include <cstdint>
#include <string_view>

namespace koru::reader_text {

// Internal to the reader library (kept out of namespace koru, where other libraries have
// helpers of the same names).

// The hexadecimal digits at the start of a text as an unsigned number: reading stops at the
// first other character, no digit gives 0, a value beyond 32 bits gives 0xFFFFFFFF.
inline uint32_t HexPrefixValue(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else break;
    value = value * 16 + uint64_t(d);
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return uint32_t(value);
}

// Characters [pos, pos + n) of a text; positions past its end read as nothing.
inline std::string_view Slice(std::string_view text, size_t pos, size_t n = std::string_view::npos) {
  return pos >= text.size() ? std::string_view() : text.substr(pos, n);
}

}  // namespace koru::reader_text
