// The ZOLT and RECZOLT decoders with one tag list across the frames of an input.
//
// Input: one option byte (0x01 RECZOLT mode, else ZOLT; 0x02 time stamps; 0x04 link open),
// then frames, one per line; the tag list is printed at the end.
//
// Properties: the list never holds more than 100 tags, each seen at least once, with an average
// level within the two-digit range and an identifier of at most four characters; no identifier
// appears twice; an acknowledgement is "[0803" + two characters + "]" and leaves only while
// the link is open; every piece is printed in one of the three colours of these frames.
#include <set>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "zolt.h"

namespace {

using namespace koru;

class Sink : public PieceSink {
 public:
  size_t pieces = 0;
  void Put(std::string_view, Colour colour, bool) override {
    ++pieces;
    KORU_FUZZ_CHECK(colour == zolt_colours::kRecZolt || colour == zolt_colours::kLabel ||
                    colour == zolt_colours::kValue);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  DecodeContext ctx;
  ctx.readerMode = flags & 0x01 ? 3 : 4;
  ctx.binaryDisplay = ctx.readerMode == 4;
  ctx.timeStamp = flags & 0x02;
  ctx.timeOfDay = "23:59:59";
  const bool linkOpen = flags & 0x04;

  std::vector<std::string> acks;
  const ZoltAckSender ack = [&](const std::string& text) {
    KORU_FUZZ_CHECK(text.size() == 8 && text.starts_with("[0803") && text.back() == ']');
    if (!linkOpen) return false;
    acks.push_back(text);
    return true;
  };

  ZoltTagList tags;
  Sink out;
  while (!in.Empty()) {
    const std::string frame(in.Line());
    if (ctx.readerMode == 3)
      DecodeRecZoltFrame(frame, ctx, out, tags, ack);
    else
      DecodeZoltFrame(frame, ctx, out, tags, ack);
  }
  PrintZoltTagList(tags, out);

  KORU_FUZZ_CHECK(tags.Count() >= 0 && tags.Count() <= ZoltTagList::kCapacity);
  std::set<std::string> ids;
  for (int i = 0; i < tags.Count(); ++i) {
    const ZoltTagEntry& e = tags.Entry(i);
    KORU_FUZZ_CHECK(e.count >= 1);
    KORU_FUZZ_CHECK(e.averageLevel >= 0 && e.averageLevel <= 255);
    KORU_FUZZ_CHECK(e.id.size() <= 4);
    KORU_FUZZ_CHECK(ids.insert(e.id).second);
  }
  return 0;
}
