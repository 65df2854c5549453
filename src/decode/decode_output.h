#pragma once
// Pieces and readings every decoder shares. Internal to the decode library.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "byte_scan.h"
#include "console.h"
#include "decode_context.h"

namespace koru::decode_detail {

// The frame as received, preceded by the time of day and ";" when time stamps are on; the
// suffix follows either way.
std::string FrameLine(std::string_view frame, const DecodeContext& ctx, std::string_view suffix = {});
// Puts the frame line without suffix; with time stamps off that is the frame itself, uncopied.
void PutFrameLine(std::string_view frame, const DecodeContext& ctx, Colour colour, bool lineFeed,
                  PieceSink& out);
// "Received Frame: ..." in the unknown-frame colour, ending its line.
void PutUnknownFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);

// Digit values of the hexadecimal digits, -1 for every other byte.
struct HexDigitTable {
  int8_t value[256];
  constexpr HexDigitTable() : value{} {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int c = '0'; c <= '9'; ++c) value[c] = int8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) value[c] = int8_t(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) value[c] = int8_t(c - 'a' + 10);
  }
};
inline constexpr HexDigitTable kHexDigitTable;
inline int HexDigitOf(char c) { return kHexDigitTable.value[static_cast<unsigned char>(c)]; }

// Checks and converts in one pass: true when every character of text is a hexadecimal digit
// (an empty text passes), and then value is their value, digits beyond 32 bits dropped from
// the top.
inline bool ReadHexDigits(std::string_view text, uint32_t& value) {
  uint32_t v = 0;
  int bad = 0;
  for (char c : text) {
    const int d = HexDigitOf(c);
    bad |= d;  // -1 sets the sign bit
    v = (v << 4) | uint32_t(d & 15);
  }
  value = v;
  return bad >= 0;
}

// Hexadecimal digits read up to the first character that is not one; no digit gives 0.
// Digits beyond 32 bits are dropped from the top (payload fields are at most eight digits).
uint32_t HexValue(std::string_view digits);
// True when every character is a hexadecimal digit; an empty text passes (as IsHexText).
bool IsHexDigits(std::string_view text);

// Number texts for the hot paths, where printf costs more than the rest of a frame:
// "%0*u" (width 0: no padding), "%d" and "%X", appended to out.
void AppendDecimal(std::string& out, uint32_t value, int width = 0);
void AppendSignedDecimal(std::string& out, int32_t value);
void AppendHexUpper(std::string& out, uint32_t value);

// Two decimal digits of every value below 100, "00" to "99".
struct DigitPairTable {
  char text[200];
  constexpr DigitPairTable() : text{} {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = char('0' + i / 10);
      text[2 * i + 1] = char('0' + i % 10);
    }
  }
};
inline constexpr DigitPairTable kDigitPairs;
inline constexpr uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                            100000, 1000000, 10000000, 100000000, 1000000000};

// How many decimal digits value has (0 has one).
inline int DigitCount(uint32_t value) {
  // The bit width gives the count or one too many; one comparison settles it. value | 1 has
  // the same count (powers of ten are even) and a width of at least one.
  const uint32_t v = value | 1;
  const int guess = ((32 - __builtin_clz(v)) * 1233) >> 12;  // bits * log10(2), rounded down
  return guess + 1 - (v < kPowersOfTen[guess] ? 1 : 0);
}

// Writes the decimal digits of value so that they end at end, two per table read; returns
// where they begin.
inline char* DigitsBefore(char* end, uint32_t value) {
  char* p = end;
  while (value >= 100) {
    const uint32_t pair = value % 100;
    value /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * pair, 2);
  }
  if (value >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * value, 2);
  } else {
    *--p = char('0' + value);
  }
  return p;
}

// "%0*u" (width 0: no padding), written at p; returns the end.
inline char* WriteDecimal(char* p, uint32_t value, int width = 0) {
  const int digits = DigitCount(value);
  const int total = width > digits ? width : digits;
  if (total > digits) {
    if (total >= 8 && total - digits <= 8)
      std::memcpy(p, "00000000", 8);  // the zeros first, the digits over them
    else
      std::memset(p, '0', size_t(total - digits));
  }
  DigitsBefore(p + total, value);
  return p + total;
}

// Fixed-shape number writers for the busiest lines, the same digits as WriteDecimal with no
// branch on their count (docs/performance.md). Little-endian words; elsewhere the general
// writer.
inline uint64_t DigitPairWord(uint32_t below100) {
  uint16_t pair;
  std::memcpy(&pair, kDigitPairs.text + 2 * below100, 2);
  return pair;
}
// "%u" of a value below 1000. Writes 4 bytes at p: those past the digits are scratch, for the
// caller to write over.
inline char* WriteDecimalBelow1000(char* p, uint32_t value) {
  if constexpr (std::endian::native != std::endian::little) return WriteDecimal(p, value);
  const int digits = 1 + (value >= 10 ? 1 : 0) + (value >= 100 ? 1 : 0);
  uint32_t word = uint32_t('0' + value / 100) | uint32_t(DigitPairWord(value % 100)) << 8;
  word >>= 8 * (3 - digits);  // the leading zeros out
  std::memcpy(p, &word, 4);
  return p + digits;
}
// "%08u" of a value below 100 000 000.
inline char* WriteEightDigits(char* p, uint32_t value) {
  if constexpr (std::endian::native != std::endian::little) return WriteDecimal(p, value, 8);
  const uint32_t high = value / 10000, low = value % 10000;
  const uint64_t word = DigitPairWord(high / 100) | DigitPairWord(high % 100) << 16 |
                        DigitPairWord(low / 100) << 32 | DigitPairWord(low % 100) << 48;
  std::memcpy(p, &word, 8);
  return p + 8;
}

// One line of pieces, composed in a buffer of its own and put in one PieceSink::PutPieces call:
//
//   PutLine(out, true, Stamp{ctx}, frame, colours::kFrame, " -> Nv=", colours::kLabel,
//           Decimal{level}, colours::kValue);
//
// Each part is a text, a Decimal, the Stamp of the context, or a Colour that ends the piece
// written since the previous Colour; the last part must be a Colour (checked at compile time).
// The buffer's room is the sum of the parts' own bounds (scratch bytes of the number writers
// included), so no write depends on a size worked out by the caller.
struct Decimal {
  uint32_t value;
  int width = 0;  // "%0*u"
};
// The time of day and ";" when time stamps are on, nothing otherwise.
struct Stamp {
  const DecodeContext& ctx;
};

namespace line_parts {
// The most bytes a part stores, the scratch bytes the number writers store past their digits
// included.
inline size_t Room(std::string_view text) { return text.size(); }
template <size_t N>
constexpr size_t Room(const char (&)[N]) {
  return N - 1;
}
inline size_t Room(const Decimal& d) { return size_t(d.width > 10 ? d.width : 10); }
inline size_t Room(const Stamp& s) { return s.ctx.timeStamp ? s.ctx.timeOfDay.size() + 1 : 0; }
inline size_t Room(Colour) { return 0; }

inline void Write(char*& p, PieceEnd*&, const char*, std::string_view text) {
  byte_scan::CopyShort(p, text);
  p += text.size();
}
template <size_t N>
inline void Write(char*& p, PieceEnd*&, const char*, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  p += N - 1;
}
inline void Write(char*& p, PieceEnd*&, const char*, const Decimal& d) {
  if (d.width == 0 && d.value < 1000)
    p = WriteDecimalBelow1000(p, d.value);
  else if (d.width == 8 && d.value < 100'000'000)
    p = WriteEightDigits(p, d.value);
  else
    p = WriteDecimal(p, d.value, d.width);
}
inline void Write(char*& p, PieceEnd*& ends, const char* base, const Stamp& s) {
  if (!s.ctx.timeStamp) return;
  Write(p, ends, base, std::string_view(s.ctx.timeOfDay));
  *p++ = ';';
}
inline void Write(char*& p, PieceEnd*& ends, const char* base, Colour colour) {
  *ends++ = PieceEnd{uint32_t(p - base), colour};
}

template <typename... Parts>
using Last = std::tuple_element_t<sizeof...(Parts) - 1, std::tuple<Parts...>>;
}  // namespace line_parts

template <typename... Parts>
[[gnu::always_inline]] inline void PutLine(PieceSink& out, bool lineFeed, const Parts&... parts) {
  static_assert(sizeof...(Parts) > 0 && std::is_same_v<line_parts::Last<Parts...>, Colour>,
                "a line ends with the colour of its last piece");
  constexpr size_t kPieces = (size_t(std::is_same_v<Parts, Colour>) + ...);
  const size_t room = (line_parts::Room(parts) + ...);
  // The cursor and the piece ends in locals (docs/performance.md).
  char stack[256];
  std::unique_ptr<char[]> heap;
  char* const base = room <= sizeof stack ? stack : (heap = std::make_unique_for_overwrite<char[]>(room)).get();
  char* p = base;
  PieceEnd ends[kPieces];
  PieceEnd* end = ends;
  (line_parts::Write(p, end, base, parts), ...);
  out.PutPieces(std::string_view(base, ends[kPieces - 1].end), ends, kPieces, lineFeed);
}

// The part of text from pos, at most len characters; empty when pos is past the end.
std::string_view Slice(std::string_view text, size_t pos, size_t len = std::string_view::npos);
// text without n characters at each end; empty when it is not longer than 2n.
inline std::string_view StripEnds(std::string_view text, size_t n) {
  if (text.size() <= 2 * n) return {};
  return text.substr(n, text.size() - 2 * n);
}

// The payload rule of the ORBX and KVR readers: one marker character off each end, and the
// first two characters dropped when "OK" occurs anywhere in it.
inline std::string_view OkPayload(std::string_view payload) {
  // Most payloads hold no "O" at all: a word test settles them without a search.
  if (byte_scan::Contains(payload, 'O') && payload.find("OK") != std::string_view::npos)
    payload.remove_prefix(2);
  return payload;
}

}  // namespace koru::decode_detail
