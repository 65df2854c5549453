/*
 * Decodes ORBX reader frames. After one marker is stripped from each end, payloads shorter than
 * four characters are dropped and the "OK" rule is applied. The remaining length then chooses the
 * branch. Four or six characters make an answer (a stack count or a parameter). Eight or ten
 * all-hexadecimal characters make a tag detection, printed in one PutLine call and recorded when
 * the context has a readings list. "VE" gives the version, and anything else is printed as an
 * unknown frame. Parameter values are printed according to their kind in the ORBX table.
 */
#include <cstdint>
#include <string>

#include "colour.h"
#include "decode_output.h"
#include "decoders.h"
#include "parameter_tables.h"
#include "tag_reading.h"
#include "text.h"

namespace koru {

using namespace decode_detail;

namespace {

// Ditto marks under the first flag line, indented past the time stamp when there is one.
std::string_view DittoPrefix(const DecodeContext& ctx) {
  return ctx.timeStamp ? "             \"  \"  " : "  \"  \"  ";
}

void PutParameterValue(const AnswerParameter& p, unsigned value, const DecodeContext& ctx,
                       PieceSink& out) {
  switch (p.kind) {
    case AnswerValueKind::kText:
      out.Put(Format("(%s)", std::string(ValueTextOf(p, value)).c_str()), colours::kValue, true);
      break;
    case AnswerValueKind::kNumber:
      out.Put(Format("(%u%s)", value, p.unit), colours::kValue, true);
      break;
    case AnswerValueKind::kSignedNumber:
      // The byte is read as two's complement, so a value of 0xF6 prints as "(-10)".
      out.Put(Format("(%d)", int(int8_t(uint8_t(value)))), colours::kValue, true);
      break;
    case AnswerValueKind::kFlags: {
      bool first = true;
      // Each flag bit that has an answer label gets its own line. The first label continues the
      // frame line, and the later ones start with the ditto prefix.
      for (const ParameterFlagBit& flag : kOrbxConfigurationFlagBits) {
        if (flag.answerLabel.empty()) continue;
        std::string label = first ? std::string() : std::string(DittoPrefix(ctx));
        label += flag.answerLabel;
        out.Put(label, colours::kFrame, false);
        out.Put((value & flag.mask) ? flag.setText : flag.clearText, colours::kValue, true);
        first = false;
      }
      break;
    }
  }
}

// A tag detection's payload is hexadecimal: level (two digits), identifier, reader (two).
bool IsTagDetection(std::string_view payload, uint32_t& level, uint32_t& idNumber, uint32_t& reader) {
  // Callers pass only 8 or 10 characters, so the identifier has 4 or 6 digits. For example,
  // "1A00123405" gives level 26, identifier 0x1234 = 4660 and reader 5.
  const size_t n = payload.size();
  const bool levelOk = ReadHexDigits(payload.substr(0, 2), level);
  const bool idOk = ReadHexDigits(payload.substr(2, n - 4), idNumber);
  const bool readerOk = ReadHexDigits(payload.substr(n - 2), reader);
  // All three reads run before the results are combined, so level, idNumber and reader are each
  // set whatever the outcome.
  return levelOk && idOk && readerOk;
}

// A tag detection's line: nine pieces, put in one call.
void PutTagLine(std::string_view frame, std::string_view id, std::string_view ir, uint32_t level,
                uint32_t idNumber, uint32_t reader, const DecodeContext& ctx, PieceSink& out) {
  PutLine(out, true,
          Stamp{ctx}, frame, colours::kFrame,
          " -> Nv=", colours::kLabel,
          Decimal{level}, colours::kValue,
          "  ID=", Decimal{idNumber, 8}, " (", colours::kLabel,
          id, colours::kValue,
          "h)", colours::kLabel,
          "  IR=", Decimal{reader}, " (", colours::kLabel,
          ir, colours::kValue,
          "h)", colours::kLabel);
}

}  // namespace

bool DecodeOrbxAnswer(std::string_view payload, const DecodeContext& ctx, PieceSink& out) {
  if (payload.size() == 4) {
    // A stack count has the count in the first two digits and the reader in the next two: "0C03"
    // prints "-> Reader=3 (03h): Nb of Tags In The Stack = 12".
    unsigned count = HexValue(payload.substr(0, 2)) & 0xFF;
    std::string readerDigits(payload.substr(2, 2));
    unsigned reader = HexValue(readerDigits) & 0xFF;
    out.Put(Format("-> Reader=%u (%sh): Nb of Tags In The Stack = %u", reader, readerDigits.c_str(), count),
            colours::kFrame, true);
    return true;
  }
  // In a six-character answer only the code (digits 0-1) and the value (digits 2-3) are read, and
  // the last two characters are ignored.
  if (payload.size() != 6) return false;
  const AnswerParameter* p = FindAnswerParameter(OrbxAnswerParameters(), HexValue(payload.substr(0, 2)));
  if (!p) return false;
  std::string valueDigits(payload.substr(2, 2));
  unsigned value = HexValue(valueDigits) & 0xFF;
  // Flags print only their per-bit lines, without the name and the hexadecimal value.
  if (p->kind != AnswerValueKind::kFlags)
    out.Put(Format("-> %s = %sh ", p->name, valueDigits.c_str()), colours::kFrame, false);
  PutParameterValue(*p, value, ctx, out);
  return true;
}

void DecodeOrbxFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out) {
  std::string_view payload = StripEnds(frame, 1);
  // This length check comes before OkPayload. So "OK12" becomes "12", which matches no branch and
  // is printed as an unknown frame.
  if (payload.size() < 4) return;
  payload = OkPayload(payload);
  const size_t n = payload.size();
  uint32_t level = 0, idNumber = 0, reader = 0;

  if (n == 4 || n == 6) {
    out.Put(FrameLine(frame, ctx), colours::kFrame, false);
    // An unknown parameter code still ends the frame's line.
    if (!DecodeOrbxAnswer(payload, ctx, out)) out.Put("", colours::kFrame, true);
  } else if ((n == 8 || n == 10) && IsTagDetection(payload, level, idNumber, reader)) {
    // Tag detections are most of the traffic: no printf here.
    const std::string_view id = payload.substr(2, n - 4);
    const std::string_view ir = payload.substr(n - 2);
    PutTagLine(frame, id, ir, level, idNumber, reader, ctx, out);
    // A detection is recorded only when the context carries a readings list. The record holds the
    // raw identifier digits beside the decoded numbers.
    if (ctx.readings) {
      TagReading r;
      r.kind = TagKind::kOrbx;
      r.id = id;
      r.idNumber = idNumber;
      r.reader = int(reader);
      r.level = int(level);
      r.timeOfDay = ctx.timeOfDay;
      ctx.readings->Add(r);
    }
  } else if (payload.starts_with("VE")) {
    out.Put(FrameLine(frame, ctx), colours::kFrame, false);
    out.Put(" -> Software Version = ", colours::kFrame, false);
    out.Put(payload.substr(2), colours::kValue, true);
  } else {
    // This branch also catches 8- or 10-character payloads that contain a non-hexadecimal
    // character.
    PutUnknownFrame(frame, ctx, out);
  }
}

}  // namespace koru
