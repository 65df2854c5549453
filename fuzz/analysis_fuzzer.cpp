// The field-analysis model and the CUSTOM decoder.
//
// Input: one option byte (0x01 model parsed in binary display, 0x02 frame decoded in binary
// display, 0x04 time stamps), the model text up to the first line feed, then the frame.
//
// Properties:
// - a model with fields covers its body exactly: field 0 starts at 0, each field starts where
//   the previous ended, the last ends at the body's end, and field i is a run of letter i;
// - a model with a format error has no field;
// - the decoder prints the frame line, and the seven pieces of each field plus an empty line
//   exactly when the frame is as long as the model text and the model has fields.
#include <string>
#include <vector>

#include "analysis_model.h"
#include "colour.h"
#include "fuzz_common.h"

namespace {

using namespace koru;

struct Piece {
  std::string text;
  Colour colour;
  bool lineFeed;
};

class Recorder : public PieceSink {
 public:
  std::vector<Piece> pieces;
  void Put(std::string_view text, Colour colour, bool lineFeed) override {
    pieces.push_back({std::string(text), colour, lineFeed});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::string modelText(in.Line());
  const std::string frame(in.Rest());

  const ModelParse parse = ParseAnalysisModel(modelText, flags & 0x01);
  const AnalysisModel& m = parse.model;
  KORU_FUZZ_CHECK(m.text == modelText);
  KORU_FUZZ_CHECK(m.lastField >= -1 && m.lastField < AnalysisModel::kMaxFields);
  if (parse.formatError) KORU_FUZZ_CHECK(!m.HasFields());
  if (!m.body.empty()) KORU_FUZZ_CHECK(modelText.find(m.body) != std::string::npos);
  if (m.HasFields()) {
    KORU_FUZZ_CHECK(m.first[0] == 0);
    KORU_FUZZ_CHECK(m.last[m.lastField] == int(m.body.size()) - 1);
    for (int i = 0; i <= m.lastField; ++i) {
      KORU_FUZZ_CHECK(m.first[i] <= m.last[i]);
      if (i > 0) KORU_FUZZ_CHECK(m.first[i] == m.last[i - 1] + 1);
      for (int p = m.first[i]; p <= m.last[i]; ++p) KORU_FUZZ_CHECK(m.body[p] == AnalysisModel::kFieldLetters[i]);
    }
  }

  DecodeContext ctx;
  ctx.binaryDisplay = flags & 0x02;
  ctx.timeStamp = flags & 0x04;
  ctx.timeOfDay = "01:02:03";
  ctx.readerMode = 5;
  Recorder out;
  AnalyseCustomFrame(frame, m, ctx, out);

  KORU_FUZZ_CHECK(!out.pieces.empty());
  KORU_FUZZ_CHECK_EQ(out.pieces[0].text, ctx.timeStamp ? "01:02:03;" + frame : frame);
  KORU_FUZZ_CHECK(out.pieces[0].lineFeed);
  const bool fields = frame.size() == modelText.size() && m.HasFields();
  if (!fields) {
    KORU_FUZZ_CHECK(out.pieces.size() == 1);
    return 0;
  }
  KORU_FUZZ_CHECK(out.pieces.size() == 1 + 7 * size_t(m.lastField + 1) + 1);
  const size_t strip = ctx.binaryDisplay ? 2 : 1;
  const std::string inner = frame.size() > 2 * strip ? frame.substr(strip, frame.size() - 2 * strip) : "";
  for (int i = 0; i <= m.lastField; ++i) {
    const Piece* p = &out.pieces[1 + 7 * size_t(i)];
    const size_t first = size_t(m.first[i]), length = size_t(m.last[i] - m.first[i] + 1);
    KORU_FUZZ_CHECK_EQ(p[1].text, m.body.substr(first, length));
    KORU_FUZZ_CHECK_EQ(p[3].text, first < inner.size() ? inner.substr(first, length) : "");
    KORU_FUZZ_CHECK(p[6].lineFeed);
    for (int k = 0; k < 6; ++k) KORU_FUZZ_CHECK(!p[k].lineFeed);
  }
  KORU_FUZZ_CHECK(out.pieces.back().text.empty() && out.pieces.back().lineFeed);
  return 0;
}
