#pragma once
// The serial listener's cutting of received bytes into records, apart from any device.
//
// Frame mode: "[" opens a frame and "]" closes it ("(" and ")" too with parenthesis frames);
// a start inside a frame discards the partial frame; bytes outside a frame, ends outside a
// frame, and "(" / ")" without parenthesis frames are dropped. The record's text holds the
// whole frame; its byte copy keeps only the bytes since the copy last restarted, which it
// does whenever it holds ReadChunkLength bytes, followed by the end character.
//
// Chunk mode: records of ReadChunkLength bytes; when a read finds nothing more, the rest.
// ReadChunkLength 0 delivers nothing.
//
// The settings are read at every byte: the UI thread may change them at any time.
#include <functional>
#include <string>
#include <string_view>

#include "session.h"

namespace koru {

class FrameCutter {
 public:
  // text, bytes (at most 256).
  using Emit = std::function<void(std::string text, std::string bytes)>;

  FrameCutter(const ListenerSettings& settings, Emit emit)
      : settings_(settings), emit_(std::move(emit)) {}

  void Feed(unsigned char byte);
  void Feed(std::string_view bytes) {
    for (char c : bytes) Feed(static_cast<unsigned char>(c));
  }
  // A read found no more data.
  void EndOfRead();

 private:
  void FrameByte(unsigned char byte, bool parenthesis, unsigned length);
  void ChunkByte(unsigned char byte, unsigned length);
  void EmitAndReset();

  const ListenerSettings& settings_;
  Emit emit_;
  std::string text_;
  std::string bytes_;  // the byte copy; its size is the count
  bool inFrame_ = false;
};

}  // namespace koru
