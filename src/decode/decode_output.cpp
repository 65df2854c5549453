#include "decode_output.h"

#include "colour.h"
#include "text.h"

namespace koru::decode_detail {

std::string FrameLine(std::string_view frame, const DecodeContext& ctx, std::string_view suffix) {
  std::string line;
  if (ctx.timeStamp) {
    line.append(ctx.timeOfDay);
    line.push_back(';');
  }
  line.append(frame);
  line.append(suffix);
  return line;
}

void PutFrameLine(std::string_view frame, const DecodeContext& ctx, Colour colour, bool lineFeed,
                  PieceSink& out) {
  if (ctx.timeStamp)
    out.Put(FrameLine(frame, ctx), colour, lineFeed);
  else
    out.Put(frame, colour, lineFeed);
}

void PutUnknownFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  out.Put("Received Frame: " + FrameLine(frame, ctx), colours::kUnknownFrame, true);
}

namespace {

// Digit values of the hexadecimal digits, -1 for every other byte.
struct HexDigits {
  int8_t value[256];
  constexpr HexDigits() : value{} {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int c = '0'; c <= '9'; ++c) value[c] = int8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) value[c] = int8_t(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) value[c] = int8_t(c - 'a' + 10);
  }
};
constexpr HexDigits kHexDigits;

int HexDigit(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

}  // namespace

uint32_t HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) break;
    value = (value << 4) | uint32_t(d);
  }
  return value;
}

bool IsHexDigits(std::string_view text) {
  for (char c : text)
    if (HexDigit(c) < 0) return false;
  return true;
}

namespace {
// Writes the decimal digits of value so that they end at end; returns where they begin.
char* DigitsBefore(char* end, uint32_t value) {
  char* p = end;
  while (value >= 100) {  // two digits per division
    const uint32_t pair = value % 100;
    value /= 100;
    *--p = char('0' + pair % 10);
    *--p = char('0' + pair / 10);
  }
  if (value >= 10) *--p = char('0' + value % 10), value /= 10;
  *--p = char('0' + value);
  return p;
}
}  // namespace

void AppendDecimal(std::string& out, uint32_t value, int width) {
  char digits[16];  // the padding of the usual widths included: one append
  char* const end = digits + sizeof digits;
  char* p = DigitsBefore(end, value);
  while (end - p < width && p > digits) *--p = '0';
  if (end - p < width) out.append(size_t(width - (end - p)), '0');
  out.append(p, size_t(end - p));
}

PieceLine& PieceLine::AddSpilled(std::string_view part) {
  if (!spilled_) spill_.assign(data_, size_);
  spilled_ = true;
  spill_.append(part);
  size_ += part.size();
  return *this;
}

PieceLine& PieceLine::AddDecimal(uint32_t value, int width) {
  static constexpr uint32_t kTens[] = {10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  int n = 1;
  while (n <= 9 && value >= kTens[n - 1]) ++n;
  const size_t total = size_t(width > n ? width : n);  // the digits and their leading zeros
  if (spilled_ || total > kCapacity - size_) {
    std::string text;
    AppendDecimal(text, value, width);
    return AddSpilled(text);
  }
  char* const start = data_ + size_;
  char* p = DigitsBefore(start + total, value);
  while (p > start) *--p = '0';
  size_ += total;
  return *this;
}

void AppendSignedDecimal(std::string& out, int32_t value) {
  if (value < 0) {
    out.push_back('-');
    AppendDecimal(out, uint32_t(-int64_t(value)));
  } else {
    AppendDecimal(out, uint32_t(value));
  }
}

void AppendHexUpper(std::string& out, uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  char* const end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  out.append(p, size_t(end - p));
}

std::string_view Slice(std::string_view text, size_t pos, size_t len) {
  if (pos >= text.size()) return {};
  return text.substr(pos, len);
}

std::string_view StripEnds(std::string_view text, size_t n) {
  if (text.size() <= 2 * n) return {};
  return text.substr(n, text.size() - 2 * n);
}

std::string_view OkPayload(std::string_view payload) {
  if (payload.find("OK") != std::string_view::npos) payload.remove_prefix(2);
  return payload;
}

}  // namespace koru::decode_detail
