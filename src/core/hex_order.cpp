#include "hex_order.h"

#include "text.h"

namespace koru {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Refusal(const HexOrderTexts& texts, std::string_view box, const std::string& detail) {
  std::string text(box);
  text += '\n';
  text += texts.where;
  text += detail;
  return text;
}

// The first character that cannot stand where it is, as a detail; empty when there is none.
// Pairs are counted over the characters that are not blanks.
std::string CharacterFault(std::string_view text) {
  bool inPair = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsBlank(char(c))) {
      if (inPair) return Format("the blank at position %zu splits a byte", i + 1);
      continue;
    }
    if (DigitValue(char(c)) < 0) {
      // Shown as itself when it can be seen in the box (Windows-1252), else by its value.
      const bool visible = (c > 0x20 && c < 0x7F) || c > 0xA0;
      return visible ? Format("\"%c\" at position %zu is not a hexadecimal digit", c, i + 1)
                     : Format("byte 0x%02X at position %zu is not a hexadecimal digit", c, i + 1);
    }
    inPair = !inPair;
  }
  return {};
}

}  // namespace

HexOrder ReadHexOrder(std::string_view text, const HexOrderTexts& texts) {
  HexOrder out;
  size_t count = 0;  // characters that are not blanks
  bool allDigits = true;
  for (char c : text) {
    if (IsBlank(c)) continue;
    ++count;
    if (DigitValue(c) < 0) allDigits = false;
  }
  auto countFault = [&] {
    if (count % 2 == 0) return std::string();
    return Refusal(texts, texts.oddCount,
                   Format(allDigits ? "%zu hexadecimal digits, an odd number" : "%zu characters, an odd number", count));
  };
  auto characterFault = [&] {
    const std::string fault = CharacterFault(text);
    return fault.empty() ? fault : Refusal(texts, texts.notHex, fault);
  };
  out.refusal = texts.charactersFirst ? characterFault() : countFault();
  if (out.refusal.empty()) out.refusal = texts.charactersFirst ? countFault() : characterFault();
  if (!out.refusal.empty()) return out;

  out.bytes.reserve(count / 2);
  int high = -1;
  for (char c : text) {
    if (IsBlank(c)) continue;
    const int v = DigitValue(c);
    if (high < 0) {
      high = v;
    } else {
      out.bytes.push_back(char(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

}  // namespace koru
