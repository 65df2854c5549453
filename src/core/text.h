#pragma once
// Byte-text helpers shared by every subsystem. Texts are Windows-1252 byte strings.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace koru {

// True when every byte is 0-9, A-F or a-f; an empty text passes.
bool IsHexText(std::string_view text);
// Two digits per byte, most significant first; only called on even-length hex text.
std::string HexToBytes(std::string_view hex);
// Each byte as two upper-case hexadecimal digits.
std::string BytesToHex(std::string_view bytes);

// C atoi: leading blanks, optional sign, decimal digits up to the first other character;
// no digits gives 0; saturates at the int range.
int CAtoi(std::string_view text);
// C atof with "." as decimal separator whatever the process locale; no number gives 0.
double CAtof(std::string_view text);

// strtoul(text, nullptr, 16) of a 32-bit unsigned long: leading blanks, optional sign
// ("-" negates modulo 2^32), optional 0x prefix, hex digits up to the first other character;
// no digit gives 0, a value beyond 32 bits gives 0xFFFFFFFF.
uint32_t StrToULHex(std::string_view text);

// printf into a std::string; numbers take the C form ("." decimal point) whatever the locale.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// HH:MM:SS of a number of seconds, modulo one day.
std::string FormatSecondsOfDay(int seconds);

// Windows-1252 bytes to UTF-8 (0x80-0x9F through their own table).
std::string Cp1252ToUtf8(std::string_view bytes);
void AppendCp1252AsUtf8(std::string& out, std::string_view bytes);
// One Windows-1252 byte as UTF-8 at out (room for 3): the number of bytes written.
size_t Cp1252ByteToUtf8(unsigned char c, char* out);
// UTF-8 back to Windows-1252; U+0081, U+008D, U+008F, U+0090 and U+009D (the page's undefined
// bytes, as Cp1252ToUtf8 gives them) come back as those bytes; characters without a byte
// become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

// Case-insensitive comparison of byte texts (ASCII letters and the Latin letters of the
// Windows-1252 page).
bool EqualsNoCase(std::string_view a, std::string_view b);

// Hash of a text key that lets unordered containers of std::string be searched with a
// string_view (with std::equal_to<>), without building a string per lookup.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace koru
