#pragma once
// The frame decoders of the reader modes. Each takes the frame as the receive pipeline hands it
// over (markers included), the read-only decode context, and writes its console pieces to the
// sink. None of them keeps state or reports errors: what they do not recognise they either
// print as "Received Frame: ..." or drop, depending on the mode.
#include <string>
#include <string_view>

#include "console.h"
#include "decode_context.h"

namespace koru {

// ORBX (reader mode 1): tag detections, stack counts, parameter answers, software version.
void DecodeOrbxFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);
// A four-character stack count or six-character parameter answer (payload, markers removed).
// Returns whether it printed an explanation.
bool DecodeOrbxAnswer(std::string_view payload, const DecodeContext& ctx, PieceSink& out);

// KVR (reader mode 2): tag events, parameter answers, software version.
void DecodeKvrFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);

// Sensor-tag reports relayed by a reader: TIV (8), LUX (9), RUX (11), WQ (12).
void DecodeTivFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);
void DecodeLuxFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);
void DecodeRuxFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);
void DecodeWqFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);

// Humidity (6) and temperature (7) sensor tags.
void DecodeHumidityFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);
void DecodeTemperatureFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);
// The temperature of a 12-bit reading given as three hexadecimal digits, "%8.2f" with the first
// two characters dropped when it starts with a blank; empty outside -55 to +125 degrees.
std::string TemperatureText(std::string_view reading);
// The same reading in degrees; NaN outside -55 to +125 degrees.
float TemperatureOf(std::string_view reading);

// VEXA train-wash installation (10).
void DecodeVexaFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out);

// The decoder of a reader mode that needs nothing beyond the frame and the context; null for
// CUSTOM (the field model), ZOLT and RECZOLT (tag list and acknowledgement) and unknown modes.
using PlainDecoder = void (*)(std::string_view frame, const DecodeContext& ctx, PieceSink& out);
PlainDecoder PlainDecoderOf(int readerMode);

}  // namespace koru
