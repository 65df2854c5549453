/*
 * Converts between dotted IPv4 text and the address control's 32-bit value. Parsing splits on the
 * first three dots and shifts each part's low 8 bits in, most significant first; formatting shifts
 * them back out.
 */
#include "ip_address.h"

#include "text.h"

namespace koru {

std::optional<uint32_t> ParseIpAddressText(std::string_view text) {
  size_t dots[3];
  size_t from = 0;
  for (size_t& dot : dots) {
    dot = text.find('.', from);
    if (dot == std::string_view::npos) return std::nullopt;
    from = dot + 1;
  }
  const std::string_view parts[4] = {
      text.substr(0, dots[0]),
      text.substr(dots[0] + 1, dots[1] - dots[0] - 1),
      text.substr(dots[1] + 1, dots[2] - dots[1] - 1),
      text.substr(dots[2] + 1),
  };
  uint32_t value = 0;
  for (std::string_view part : parts) value = (value << 8) | (uint32_t(CAtoi(part)) & 0xFF);
  return value;
}

std::string FormatIpAddressText(uint32_t value) {
  return Format("%d.%d.%d.%d", int(value >> 24), int((value >> 16) & 0xFF),
                int((value >> 8) & 0xFF), int(value & 0xFF));
}

}  // namespace koru
