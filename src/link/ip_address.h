#pragma once
// IPv4 addresses as the connection dialog's address control holds them: a 32-bit value,
// most significant byte first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace koru {

// a.b.c.d to a<<24 | b<<16 | c<<8 | d. The parts are the texts before the first ".",
// between the first and second, between the second and third and after the third, each
// read as a C decimal number and cut to its low 8 bits. Fewer than three "." gives no value.
std::optional<uint32_t> ParseIpAddressText(std::string_view text);

// "%d.%d.%d.%d" of the four bytes, most significant first.
std::string FormatIpAddressText(uint32_t value);

}  // namespace koru
