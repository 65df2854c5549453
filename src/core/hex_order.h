#pragma once
// Hex orders as the operator types them: "5B01FF5D" or "5B 01 FF 5D". Every sender that takes
// hex text reads it here; each keeps its own box texts, to which the fault's detail is added.
#include <string>
#include <string_view>

namespace koru {

struct HexOrderTexts {
  std::string_view oddCount;  // the digits do not pair up
  std::string_view notHex;    // a character that is not a hexadecimal digit
  // The characters are checked before the count (else the count first).
  bool charactersFirst = false;
  // Put before the detail: where the text comes from ("Line 3: ").
  std::string_view where = {};
};

struct HexOrder {
  std::string bytes;
  // Empty when the text reads: the caller's box text, then a second line saying what is
  // wrong and where.
  std::string refusal;
  bool Ok() const { return refusal.empty(); }
};

// Blanks (space, tab) may stand between byte pairs and around the text, never inside a pair.
// A text of blanks only reads as no bytes.
HexOrder ReadHexOrder(std::string_view text, const HexOrderTexts& texts);

}  // namespace koru
