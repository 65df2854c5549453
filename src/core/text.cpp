/*
 * Converts byte texts between hex, numbers, printf output and the Windows-1252 and UTF-8
 * encodings, independently of the process locale. Float parsing and Format go through one C locale
 * created on first use, and Format installs it on the calling thread only for the length of the
 * call. The integer parsers walk the bytes themselves and clamp instead of overflowing. Both
 * encoding directions read the same 0x80-0x9F table.
 */
#include "text.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace koru {

namespace {
// 0-15 for a hex digit, -1 for any other byte.
int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// Space plus tab through carriage return, the blanks that C's isspace accepts in the C locale.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode code points of 0x80-0x9F in Windows-1252; 0 where the page has no character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The C locale, whatever the process's: the program's numbers always use the "." form, and a
// window toolkit sets the process locale from the environment.
locale_t CLocale() {
  // Created once, on first use, and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return c;
}

// Makes the C locale this thread's locale for its lifetime.
class CLocaleScope {
 public:
  // The thread's previous locale is saved so that the destructor restores it, also when the string
  // allocation in Format throws.
  CLocaleScope() : previous_(uselocale(CLocale())) {}
  ~CLocaleScope() { uselocale(previous_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

unsigned char ToLowerByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1 capitals
  if (c == 0x8A || c == 0x8C || c == 0x8E) return c + 16;  // Š Œ Ž
  if (c == 0x9F) return 0xFF;                              // Ÿ
  return c;
}
}  // namespace

bool IsHexText(std::string_view text) {
  for (unsigned char c : text)
    if (HexDigit(c) < 0) return false;
  return true;
}

std::string HexToBytes(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  // A lone trailing digit is dropped: "ABC" gives the single byte 0xAB.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(char(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
  return out;
}

std::string BytesToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = bytes[i];
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

int CAtoi(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    // Clamping at INT_MAX + 1 stops long inputs from overflowing and still lets "-2147483648"
    // reach INT_MIN, while "2147483648" returns INT_MAX.
    if (value > (long long)INT_MAX + 1) value = (long long)INT_MAX + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

double CAtof(std::string_view text) {
  // strtod_l needs a NUL-terminated string, which a string_view does not guarantee.
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, CLocale());
}

uint32_t StrToULHex(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The prefix is skipped only before a hex digit, so "0xg" reads as 0 from its leading zero.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      i + 2 < text.size() && HexDigit(text[i + 2]) >= 0)
    i += 2;
  uint64_t value = 0;
  bool overflow = false;
  while (i < text.size() && HexDigit(text[i]) >= 0) {
    value = value * 16 + HexDigit(text[i++]);
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  uint32_t v = uint32_t(value);
  // Negation wraps modulo 2^32: "-1" gives 0xFFFFFFFF and "-10" gives 0xFFFFFFF0.
  return negative ? uint32_t(0u - v) : v;
}

std::string Format(const char* fmt, ...) {
  const CLocaleScope cNumbers;
  char small[256];
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // vsnprintf consumes its va_list, so a copy is kept for a second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return {};
  }
  // n excludes the terminator, so a result of exactly 256 characters already takes the heap path.
  if (size_t(n) < sizeof small) {
    va_end(copy);
    return std::string(small, size_t(n));
  }
  std::string out(size_t(n), '\0');
  std::vsnprintf(out.data(), size_t(n) + 1, fmt, copy);
  va_end(copy);
  return out;
}

std::string FormatSecondsOfDay(int seconds) {
  // 90061 s wraps to 3661 s, "01:01:01"; a negative count shows "00:00:00".
  if (seconds >= 86400) seconds %= 86400;
  if (seconds < 0) seconds = 0;
  return Format("%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  AppendCp1252AsUtf8(out, bytes);
  return out;
}

size_t Cp1252ByteToUtf8(unsigned char c, char* out) {
  uint32_t cp = c;
  // A zero table entry leaves the byte as its own code point, which is then encoded in two bytes.
  if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80]) cp = kCp1252High[c - 0x80];
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  // Up to U+07FF two bytes suffice: 0xE9 gives C3 A9.
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | (cp >> 12));
  out[1] = char(0x80 | ((cp >> 6) & 0x3F));
  out[2] = char(0x80 | (cp & 0x3F));
  return 3;
}

void AppendCp1252AsUtf8(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      char utf8[3];
      out.append(utf8, Cp1252ByteToUtf8(c, utf8));
    }
  }
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    uint32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { out.push_back('?'); ++i; continue; }
    // A sequence cut off by the end of the text gives one '?' and ends the conversion.
    if (i + len > utf8.size()) { out.push_back('?'); break; }
    // Each continuation byte adds its low six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (uint8_t(utf8[i + k]) & 0x3F);
    i += len;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) { out.push_back(char(cp)); continue; }
    // The five bytes the code page leaves undefined stand for themselves (U+0081 ...), so
    // every byte comes back from the text it was shown as.
    if (cp >= 0x80 && cp < 0xA0 && kCp1252High[cp - 0x80] == 0) { out.push_back(char(cp)); continue; }
    char mapped = '?';
    // A character with no entry in the table, such as any above U+FFFF, becomes '?'.
    for (int k = 0; k < 32; ++k)
      if (kCp1252High[k] && kCp1252High[k] == cp) mapped = char(0x80 + k);
    out.push_back(mapped);
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so a size difference settles the result at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLowerByte(a[i]) != ToLowerByte(b[i])) return false;
  return true;
}

}  // namespace koru
