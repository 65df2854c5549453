#pragma once
// Pieces and readings every decoder shares. Internal to the decode library.
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_scan.h"
#include "console.h"
#include "decode_context.h"

namespace koru::decode_detail {

// The frame as received, preceded by the time of day and ";" when time stamps are on; the
// suffix follows either way.
std::string FrameLine(std::string_view frame, const DecodeContext& ctx, std::string_view suffix = {});
// Puts the frame line without suffix; with time stamps off that is the frame itself, uncopied.
void PutFrameLine(std::string_view frame, const DecodeContext& ctx, Colour colour, bool lineFeed,
                  PieceSink& out);
// "Received Frame: ..." in the unknown-frame colour, ending its line.
void PutUnknownFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);

// Hexadecimal digits read up to the first character that is not one; no digit gives 0.
// Digits beyond 32 bits are dropped from the top (payload fields are at most eight digits).
uint32_t HexValue(std::string_view digits);
// True when every character is a hexadecimal digit; an empty text passes (as IsHexText).
bool IsHexDigits(std::string_view text);

// Number texts for the hot paths, where printf costs more than the rest of a frame:
// "%0*u" (width 0: no padding), "%d" and "%X", appended to out.
void AppendDecimal(std::string& out, uint32_t value, int width = 0);
void AppendSignedDecimal(std::string& out, int32_t value);
void AppendHexUpper(std::string& out, uint32_t value);

// A console line of a few pieces composed on the stack and put in one call: the busiest
// frames put nine pieces each, and a string's growth checks and a call per piece cost more
// than the text. A line longer than the stack buffer moves to the heap, whole.
class PieceLine {
 public:
  static constexpr size_t kMaxPieces = 16;

  // Appends to the piece under way.
  PieceLine& Add(std::string_view part) {
    if (spilled_ || part.size() > kCapacity - size_) return AddSpilled(part);
    byte_scan::CopyShort(data_ + size_, part);
    size_ += part.size();
    return *this;
  }
  // "%0*u" (width 0: no padding).
  PieceLine& AddDecimal(uint32_t value, int width = 0);
  // Ends the piece under way, in colour (the last of kMaxPieces takes the rest of the line).
  PieceLine& End(Colour colour) {
    if (count_ < kMaxPieces) ends_[count_++] = PieceEnd{uint32_t(size_), colour};
    else ends_[kMaxPieces - 1].end = uint32_t(size_);
    return *this;
  }
  void PutTo(PieceSink& out, bool lineFeed) const { out.PutPieces(View(), ends_, count_, lineFeed); }
  std::string_view View() const { return spilled_ ? std::string_view(spill_) : std::string_view(data_, size_); }

 private:
  PieceLine& AddSpilled(std::string_view part);
  static constexpr size_t kCapacity = 192;
  char data_[kCapacity];
  size_t size_ = 0;
  bool spilled_ = false;
  std::string spill_;
  PieceEnd ends_[kMaxPieces];
  size_t count_ = 0;
};

// The part of text from pos, at most len characters; empty when pos is past the end.
std::string_view Slice(std::string_view text, size_t pos, size_t len = std::string_view::npos);
// text without n characters at each end; empty when it is not longer than 2n.
std::string_view StripEnds(std::string_view text, size_t n);

// The payload rule of the ORBX and KVR readers: one marker character off each end, and the
// first two characters dropped when "OK" occurs anywhere in it.
std::string_view OkPayload(std::string_view payload);

}  // namespace koru::decode_detail
