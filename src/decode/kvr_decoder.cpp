/*
 * Decodes KVR reader frames. One marker is stripped from each end, then the "OK" rule is applied.
 * An all-hexadecimal payload of 10 characters is printed as a tag event, and one of 4 or 6
 * characters as a parameter answer. A payload starting with "VE" prints the software version, and
 * every other shape prints nothing.
 */
#include "colour.h"
#include "decode_output.h"
#include "decoders.h"
#include "parameter_tables.h"
#include "text.h"

namespace koru {

using namespace decode_detail;

namespace {

// Event texts by bits 7-6 of the status byte; bit 0 tells entry from exit.
struct EventKind {
  const char* entry;
  const char* exit;
};
constexpr EventKind kEventKinds[4] = {
    {"SDP, SAS or INV Entry", "SDP, SAS or INV Exit"},
    {"Contextual Stack Entry", "Contextual Stack Exit"},
    {"parking Entry", "parking Exit"},
    {"Unknown Type Of Frame", "Unknown Type Of Frame"},
};

void PutTagEvent(std::string_view frame, std::string_view payload, const DecodeContext& ctx,
                 PieceSink& out) {
  // Characters 8-9 are the status byte. For example, 0x85 = 10000101b: bits 7-6 give kind 2, bit 0
  // set selects "parking Entry", and bits 5-0 give reader "05".
  unsigned status = HexValue(payload.substr(8, 2));
  const EventKind& kind = kEventKinds[(status >> 6) & 3];
  out.Put(FrameLine(frame, ctx, ";"), colours::kFrame, false);
  // Tag events are most of the traffic: no printf here.
  std::string text = " Reader ";
  AppendDecimal(text, status & 0x3F, 2);
  text.append(": ").append((status & 1) ? kind.entry : kind.exit);
  out.Put(text, colours::kFrame, true);
  text.assign("                     TagID: ").append(payload.substr(2, 6)).append("h");
  out.Put(text, colours::kFrame, true);
  // The empty piece with a line feed leaves a blank line after each event.
  out.Put("", colours::kFrame, true);
}

void PutParameterAnswer(std::string_view frame, std::string_view payload, const DecodeContext& ctx,
                        PieceSink& out) {
  out.Put(FrameLine(frame, ctx), colours::kFrame, false);
  // The first two digits are matched against both the read code and the write code of each KVR
  // entry.
  const AnswerParameter* p = FindAnswerParameter(KvrAnswerParameters(), HexValue(payload.substr(0, 2)));
  if (!p) {
    out.Put("", colours::kFrame, true);  // an unknown parameter code still ends the line
    return;
  }
  // Only characters 2-3 are taken as the value, whether the payload has 4 or 6 characters.
  std::string valueDigits(payload.substr(2, 2));
  unsigned value = HexValue(valueDigits);
  out.Put(Format("-> %s = %sh ", p->name, valueDigits.c_str()), colours::kFrame, false);
  if (p->kind == AnswerValueKind::kText)
    out.Put(Format("(%s)", std::string(ValueTextOf(*p, value)).c_str()), colours::kValue, true);
  else
    out.Put(Format("(%u)", value), colours::kValue, true);
}

}  // namespace

void DecodeKvrFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  std::string_view payload = OkPayload(StripEnds(frame, 1));
  // An empty payload passes IsHexDigits but matches no length, so it prints nothing.
  if (IsHexDigits(payload)) {
    if (payload.size() == 10)
      PutTagEvent(frame, payload, ctx, out);
    else if (payload.size() == 4 || payload.size() == 6)
      PutParameterAnswer(frame, payload, ctx, out);
  } else if (payload.starts_with("VE")) {
    out.Put(FrameLine(frame, ctx), colours::kFrame, false);
    out.Put("-> Software Version = ", colours::kFrame, false);
    out.Put(payload.substr(2), colours::kValue, true);
  }
}

}  // namespace koru
