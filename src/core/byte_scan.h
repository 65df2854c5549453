#pragma once
// Word-at-a-time tests over short texts. Console pieces are mostly a few bytes long, so a
// call to the library's search costs more than the search; these read 8 bytes per step (16
// where the processor has vector registers) and cover a short text with at most two
// overlapping loads.
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// True when test finds something in one of the 16-byte blocks that together hold every byte
// of text (the last block overlaps the one before it); text is 16 bytes or more.
template <typename Test>
inline bool AnyBlock(std::string_view text, Test test) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    if (test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))) return true;
  return i < n && test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
}
#endif

// CR or LF anywhere in text. Control bytes are rare in console text: one cheap test first.
inline bool HasLineBreak(std::string_view text) {
#if defined(__SSE2__)
  if (text.size() >= 16) {
    return AnyBlock(text, [](__m128i v) {
      const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
      return _mm_movemask_epi8(breaks) != 0;
    });
  }
#endif
  return AnyWord(text, [](uint64_t w) {
    return HasLess(w, '\r' + 1) != 0 && (HasByte(w, '\n') | HasByte(w, '\r')) != 0;
  });
}

// The byte b anywhere in text; b is not a blank (short texts are padded with blanks).
inline bool Contains(std::string_view text, unsigned char b) {
  return AnyWord(text, [b](uint64_t w) { return HasByte(w, b) != 0; });
}

// A byte of 0x80 or above anywhere in text.
inline bool HasNonAscii(std::string_view text) {
#if defined(__SSE2__)
  if (text.size() >= 16) return AnyBlock(text, [](__m128i v) { return _mm_movemask_epi8(v) != 0; });
#endif
  return AnyWord(text, [](uint64_t w) { return (w & kHighs) != 0; });
}

// Position of the first b in text, or npos. The searches of the receive path mostly end in
// the first few bytes, where a call to the library costs more than the search: the first 16
// bytes are tested here, the rest by the library.
inline constexpr size_t npos = std::string_view::npos;
inline size_t FindByte(std::string_view text, char b) {
  const char* p = text.data();
  const size_t n = text.size();
  if (n >= 16) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
    if (mask != 0) return size_t(__builtin_ctz(unsigned(mask)));
    const void* hit = std::memchr(p + 16, b, n - 16);
#else
    const void* hit = std::memchr(p, b, n);
#endif
    return hit ? size_t(static_cast<const char*>(hit) - p) : npos;
  }
  if (n >= 8) {
    // The lowest byte HasByte flags is a true match (false ones only sit above a true one).
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (uint64_t m = HasByte(w, static_cast<unsigned char>(b))) return size_t(__builtin_ctzll(m)) / 8;
    std::memcpy(&w, p + n - 8, 8);
    if (uint64_t m = HasByte(w, static_cast<unsigned char>(b))) return n - 8 + size_t(__builtin_ctzll(m)) / 8;
    return npos;
  }
  for (size_t i = 0; i < n; ++i)
    if (p[i] == b) return i;
  return npos;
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
