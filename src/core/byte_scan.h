#pragma once
// Word-at-a-time tests over short texts. Console pieces are mostly a few bytes long, so a
// call to the library's search costs more than the search; these read 8 bytes per step and
// cover a short text with at most two overlapping loads.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace koru::byte_scan {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

// Non-zero when a byte of w equals b.
inline uint64_t HasByte(uint64_t w, unsigned char b) {
  const uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}

// Calls test on words that together hold every byte of text (some twice; under 4 bytes the
// rest of the word is blanks, which no test here matches); true as soon as one is true.
template <typename Test>
inline bool AnyWord(std::string_view text, Test test) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t w;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (test(w)) return true;
    }
    if (i == n) return false;
    std::memcpy(&w, p + n - 8, 8);
    return test(w);
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = uint64_t(a) | uint64_t(b) << 32;
    return test(w);
  }
  if (n == 0) return false;
  const uint64_t a = static_cast<unsigned char>(p[0]);
  const uint64_t b = static_cast<unsigned char>(p[n / 2]);
  const uint64_t c = static_cast<unsigned char>(p[n - 1]);
  return test(a | b << 8 | c << 16 | 0x2020202020000000ull);  // the rest blanks
}

// Non-zero when a byte of w is below b (b at most 128).
inline uint64_t HasLess(uint64_t w, unsigned char b) { return (w - kOnes * b) & ~w & kHighs; }

// CR or LF anywhere in text. Control bytes are rare in console text: one cheap test first.
inline bool HasLineBreak(std::string_view text) {
  return AnyWord(text, [](uint64_t w) {
    return HasLess(w, '\r' + 1) != 0 && (HasByte(w, '\n') | HasByte(w, '\r')) != 0;
  });
}

// A byte of 0x80 or above anywhere in text.
inline bool HasNonAscii(std::string_view text) {
  return AnyWord(text, [](uint64_t w) { return (w & kHighs) != 0; });
}

// Copies text to `to`: up to 16 bytes in two overlapping moves of a fixed size, which need no
// call to the library.
inline void CopyShort(char* to, std::string_view text) {
  const char* from = text.data();
  const size_t n = text.size();
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

}  // namespace koru::byte_scan
