/*
 * Implements the output and number helpers that the decoders share. They build frame lines with an
 * optional time-of-day prefix and the "Received Frame" line. They read hexadecimal text leniently
 * or strictly, and they append decimal and uppercase hexadecimal text into a caller's string so
 * that the busy paths avoid printf.
 */
#include "decode_output.h"

#include <cstring>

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
  // With time stamps off, the frame view goes straight to the sink, which skips the string that
  // FrameLine would build.
  if (ctx.timeStamp)
    out.Put(FrameLine(frame, ctx), colour, lineFeed);
  else
    out.Put(frame, colour, lineFeed);
}

void PutUnknownFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  out.Put("Received Frame: " + FrameLine(frame, ctx), colours::kUnknownFrame, true);
}

uint32_t HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    const int d = HexDigitOf(c);
    // Reading stops at the first non-digit, so "1Z3" gives 1, and a text that starts with a
    // non-digit gives 0.
    if (d < 0) break;
    value = (value << 4) | uint32_t(d);
  }
  return value;
}

bool IsHexDigits(std::string_view text) {
  for (char c : text)
    if (HexDigitOf(c) < 0) return false;
  return true;
}

void AppendDecimal(std::string& out, uint32_t value, int width) {
  char digits[16];  // the padding of the usual widths included: one append
  // For a width wider than the local buffer, the zeros are appended here and WriteDecimal then
  // writes only the digits, with width 0.
  if (width > int(sizeof digits)) {
    out.append(size_t(width - DigitCount(value)), '0');
    width = 0;
  }
  out.append(digits, size_t(WriteDecimal(digits, value, width) - digits));
}

void AppendSignedDecimal(std::string& out, int32_t value) {
  if (value < 0) {
    out.push_back('-');
    // Negating in int64_t keeps INT32_MIN defined: -(-2147483648) is 2147483648, which fits in
    // uint32_t.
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
  // The do-while writes one digit for 0, giving "0", and eight slots hold every 32-bit value, so
  // FFFFFFFF fills them exactly.
  do {
    *--p = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  out.append(p, size_t(end - p));
}

std::string_view Slice(std::string_view text, size_t pos, size_t len) {
  // The guard returns empty instead of letting substr throw when pos is past the end.
  if (pos >= text.size()) return {};
  return text.substr(pos, len);
}

}  // namespace koru::decode_detail
