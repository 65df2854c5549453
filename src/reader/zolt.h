#pragma once
// ZOLT lone-worker frames and the RECZOLT receiver frames that relay them: decoding into
// console pieces, the list of tags the ZOLT units report, and the radio link acknowledgement.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "colour.h"
#include "console.h"
#include "decode_context.h"

namespace koru {

namespace zolt_colours {
inline constexpr Colour kRecZolt = Rgb(157, 135, 105);
inline constexpr Colour kLabel = Rgb(104, 131, 139);
inline constexpr Colour kValue = Rgb(64, 64, 64);
}  // namespace zolt_colours

struct ZoltTagEntry {
  std::string id;  // the 4 characters as received
  int32_t averageLevel = 0;
  int32_t count = 0;
};

class ZoltTagList {
 public:
  static constexpr int kCapacity = 100;

  // Empties all entries (done at each new connection).
  void Clear();
  // Averages a reading into its tag's entry, or adds the tag. False when the list is full and
  // the tag is new: the reading is dropped.
  bool AddZoltTagReading(std::string_view id, int level);

  int Count() const { return inUse_; }
  const ZoltTagEntry& Entry(int i) const { return entries_[i]; }

 private:
  std::array<ZoltTagEntry, kCapacity> entries_;
  int inUse_ = 0;
};

// Sends the radio acknowledgement on the open link; false when it could not be sent.
using ZoltAckSender = std::function<bool(const std::string& ack)>;

// A frame of reader mode RECZOLT, markers included.
void DecodeRecZoltFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out,
                        ZoltTagList& tags, const ZoltAckSender& ack);
// A frame of reader mode ZOLT (markers "5B"/"5D" included); in reader mode RECZOLT, the body
// of a relayed ZOLT frame.
void DecodeZoltFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out,
                     ZoltTagList& tags, const ZoltAckSender& ack);
// Writes the line of a setting answer; false (and nothing written) for an unknown code.
bool DecodeZoltSetting(std::string_view body, PieceSink& out);
// Tag list layout: line breaks after the 4th entry, then after every 3rd.
void PrintZoltTagList(const ZoltTagList& tags, PieceSink& out);

}  // namespace koru
