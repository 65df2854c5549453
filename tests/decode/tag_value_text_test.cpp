// One value, three forms: the Tags panel shows a sensor reading with the digits the console
// shows for the same frame; the export writes the whole number.
#include <gtest/gtest.h>

#include "decoders.h"
#include "piece_recorder.h"
#include "tag_table.h"

namespace koru::test {
namespace {

using Decoder = void (*)(std::string_view, const DecodeContext&, PieceSink&);

TEST(TagValueText, ThePanelShowsTheConsolesNumberTheExportTheWholeOne) {
  struct {
    const char* name;
    Decoder decode;
    const char* frame;
    float luxFactor;
    const char* console;  // the number as the console line holds it
    const char* shown;    // the panel's Value column
    const char* exact;    // the export's Value field
  } cases[] = {
      {"humidity", DecodeHumidityFrame, "[0A1236A41F]", 1, "Humid Rel=55.7322%", "55.7322 %RH", "55.73220443725586"},
      {"temperature", DecodeTemperatureFrame, "[0A12319101]", 1, "Temperature= 25.06", "25.06 \xB0" "C", "25.0625"},
      {"negative temperature", DecodeTemperatureFrame, "[0A123FFF01]", 1, "Temperature= -0.06", "-0.06 \xB0" "C",
       "-0.0625"},
      {"whole temperature", DecodeTemperatureFrame, "[0A12305001]", 1, "Temperature=  5.00", "5.00 \xB0" "C", "5"},
      {"lux", DecodeLuxFrame, "[0A01241903]", 0.53f, "Lux(corrected)=120.754723", "120.754723 lux",
       "120.75472259521484"},
      {"TIV", DecodeTivFrame, "[5A123ABC7F07]", 1, "RSSI BF=31 (", "RSSI BF 31, ID BF 1507", "31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tags::TagTable table([] { return tags::Millis(0); });
    PieceRecorder out;
    DecodeContext ctx = Context(false, false, c.luxFactor);
    ctx.readings = &table;
    c.decode(c.frame, ctx, out);
    ASSERT_EQ(table.Size(), 1u) << out.Text();
    const tags::TagRow& row = *table.View()[0].row;
    EXPECT_NE(out.Text().find(c.console), std::string::npos) << out.Text();
    EXPECT_EQ(tags::ValueText(row), c.shown);
    EXPECT_EQ(tags::ExactValueText(row.value), c.exact);
  }
}

}  // namespace
}  // namespace koru::test
