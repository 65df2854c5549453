#pragma once
// The line end added to the ASCII orders the operator writes (send fields, periodic slots,
// automatic responses, script lines), as serial terminals offer it. Orders whose bytes a
// device protocol fixes never get one.
#include <string_view>

namespace koru {

enum class LineEnd { kNone, kCr, kLf, kCrLf };

// The bytes appended: "", "\r", "\n", "\r\n".
std::string_view LineEndBytes(LineEnd end);
// The KORU.cfg value ("NONE", "CR", "LF", "CRLF") and back; any other text reads as none.
std::string_view LineEndName(LineEnd end);
LineEnd LineEndFromName(std::string_view name);

}  // namespace koru
