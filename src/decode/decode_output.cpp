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

void PutUnknownFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  out.Put("Received Frame: " + FrameLine(frame, ctx), colours::kUnknownFrame, false);
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint32_t HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) break;
    value = (value << 4) | uint32_t(d);
  }
  return value;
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
