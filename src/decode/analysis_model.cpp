/*
 * Turns a model text, a sample frame whose body between markers spells its fields with letters,
 * into each field's first and last position, then annotates received frames of the model's length.
 * Each field is printed as its letters, the frame's characters at those positions, and their value
 * read as hex and shown as signed decimal. A malformed body sets formatError and leaves lastField
 * at -1.
 */
#include "analysis_model.h"

#include <cstdint>

#include "colour.h"
#include "decode_output.h"
#include "text.h"

namespace koru {

using namespace decode_detail;

namespace {

struct Markers {
  std::string_view open, close, altOpen, altClose;  // alternates empty when there are none
};
constexpr Markers kAsciiMarkers{"[", "]", "(", ")"};
constexpr Markers kBinaryMarkers{"5B", "5D", {}, {}};

size_t FindEither(std::string_view text, std::string_view primary, std::string_view alternate,
                  size_t from, size_t* markerLength) {
  // The alternate is tried only when the primary occurs nowhere from `from` on, so a later "["
  // wins over an earlier "(".
  size_t pos = text.find(primary, from);
  *markerLength = primary.size();
  if (pos == std::string_view::npos && !alternate.empty()) {
    pos = text.find(alternate, from);
    *markerLength = alternate.size();
  }
  return pos;
}

}  // namespace

ModelParse ParseAnalysisModel(std::string_view modelText, bool binaryDisplay) {
  ModelParse result;
  AnalysisModel& m = result.model;
  m.text = std::string(modelText);
  const Markers& markers = binaryDisplay ? kBinaryMarkers : kAsciiMarkers;

  size_t markerLength = 0;
  const size_t open = FindEither(modelText, markers.open, markers.altOpen, 0, &markerLength);
  if (open == std::string_view::npos) return result;
  const size_t bodyStart = open + markerLength;
  const size_t close = FindEither(modelText, markers.close, markers.altClose, bodyStart, &markerLength);
  if (close == std::string_view::npos) return result;
  m.body = std::string(modelText.substr(bodyStart, close - bodyStart));
  if (m.body.empty()) return result;

  const std::string_view letters = AnalysisModel::kFieldLetters;
  int c = -1;
  for (int p = 0; p < int(m.body.size()); ++p) {
    const char ch = m.body[p];
    // A letter either extends the current field or starts the next one in kFieldLetters order, and
    // anything else rejects the whole body. With x and y the first two letters, "xxyyy" gives
    // field 0 at 0-1 and field 1 at 2-4.
    if (c >= 0 && ch == letters[c]) {
      m.last[c] = p;
    } else if (c + 1 < AnalysisModel::kMaxFields && ch == letters[c + 1]) {
      ++c;
      m.first[c] = m.last[c] = p;
    } else {
      result.formatError = true;
      m.first.fill(0);
      m.last.fill(0);
      m.lastField = -1;
      return result;
    }
  }
  m.lastField = c;
  return result;
}

void AnalyseCustomFrame(std::string_view frame, const AnalysisModel& model, const DecodeContext& ctx,
                        PieceSink& out) {
  PutFrameLine(frame, ctx, colours::kFrame, true, out);
  // Only a frame exactly as long as the model is split into fields; any other frame gets just its
  // frame line.
  if (frame.size() != model.text.size() || !model.HasFields()) return;

  // The markers come off as the display mode is now, which may differ from the one the model
  // was parsed under: a field may then reach past the inner text, and only what is there counts.
  const std::string_view inner = StripEnds(frame, ctx.binaryDisplay ? 2 : 1);
  const std::string_view body = model.body;
  for (int i = 0; i <= model.lastField; ++i) {
    const size_t first = size_t(model.first[i]);
    const size_t length = size_t(model.last[i] - model.first[i] + 1);
    const std::string_view value = Slice(inner, first, length);
    out.Put("-> ", colours::kLabel, false);
    out.Put(body.substr(first, length), colours::kValue, false);
    out.Put(" = ", colours::kLabel, false);
    out.Put(value, colours::kValue, false);
    out.Put(" (hex) = ", colours::kLabel, false);
    std::string number;
    // The hex value is cast to int32_t, so "FFFFFFFF" shows as -1.
    AppendSignedDecimal(number, int32_t(StrToULHex(value)));
    out.Put(number, colours::kValue, false);
    out.Put(" (d\xE9" "c)", colours::kLabel, true);
  }
  out.Put("", colours::kValue, true);
}

}  // namespace koru
