/*
 * Maps a reader mode to its stateless decoder. Any mode without a case yields null, and
 * DecodeSubsystem registers no plain consumer for a null decoder.
 */
#include "decoders.h"

#include "reader_mode.h"

namespace koru {

PlainDecoder PlainDecoderOf(int readerMode) {
  switch (readerMode) {
    case kOrbx: return DecodeOrbxFrame;
    case kKvr: return DecodeKvrFrame;
    case kHumidity: return DecodeHumidityFrame;
    case kTemperature: return DecodeTemperatureFrame;
    case kTiv: return DecodeTivFrame;
    case kLux: return DecodeLuxFrame;
    case kVexa: return DecodeVexaFrame;
    case kRux: return DecodeRuxFrame;
    case kWq: return DecodeWqFrame;
    default: return nullptr;
  }
}

}  // namespace koru
