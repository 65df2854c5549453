#pragma once
// The serial listener's cutting of received bytes into records, apart from any device.
//
// Frame mode: "[" opens a frame and "]" closes it ("(" and ")" too with parenthesis frames);
// a start inside a frame discards the partial frame; bytes outside a frame, ends outside a
// frame, and "(" / ")" without parenthesis frames are dropped. The record holds the whole
// frame (a frame longer than the receive buffer's cap is dropped): binary display and the
// decoders need every byte of long frames.
//
// Chunk mode: records of ReadChunkLength bytes; when a read finds nothing more, the rest.
// ReadChunkLength 0 delivers nothing.
//
// The settings are read at every byte: the UI thread may change them at any time.
#include <functional>
#include <string>
#include <string_view>

#include "serial_record.h"

namespace koru {

class FrameCutter {
 public:
  // The record's bytes (chunk mode: at most ReadChunkLength; frame mode: the whole frame).
  using Emit = std::function<void(std::string bytes)>;

  FrameCutter(const ListenerSettings& settings, Emit emit)
      : settings_(settings), emit_(std::move(emit)) {}

  void Feed(unsigned char byte);
  void Feed(std::string_view bytes) {
    for (char c : bytes) Feed(static_cast<unsigned char>(c));
  }
  // A read found no more data.
  void EndOfRead();

 private:
  void FrameByte(unsigned char byte, bool parenthesis);
  void ChunkByte(unsigned char byte, unsigned length);
  void EmitAndReset();

  const ListenerSettings& settings_;
  Emit emit_;
  std::string bytes_;
  bool inFrame_ = false;
};

}  // namespace koru
