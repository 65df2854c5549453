#include "frame_cutter.h"

#include "receive_buffer.h"

namespace koru {

void FrameCutter::Feed(unsigned char byte) {
  const unsigned length = settings_.readChunkLength.load(std::memory_order_relaxed);
  if (settings_.frameMode.load(std::memory_order_relaxed) != 0)
    FrameByte(byte, settings_.parenthesisFrames.load(std::memory_order_relaxed) != 0);
  else
    ChunkByte(byte, length);
}

void FrameCutter::FrameByte(unsigned char byte, bool parenthesis) {
  const char c = static_cast<char>(byte);
  if (c == '[' || (parenthesis && c == '(')) {
    bytes_.assign(1, c);
    inFrame_ = true;
    return;
  }
  if (c == ']' || (parenthesis && c == ')')) {
    if (!inFrame_) return;
    bytes_ += c;
    EmitAndReset();
    return;
  }
  if (c == '(' || c == ')' || !inFrame_) return;
  // A frame that never closes would hold memory without bound: past the receive buffer's cap
  // it could not be delivered whole anyway, so it is dropped and the next start is awaited.
  if (bytes_.size() >= ReceiveBuffer::kCap) {
    bytes_.clear();
    bytes_.shrink_to_fit();
    inFrame_ = false;
    return;
  }
  bytes_ += c;
}

void FrameCutter::ChunkByte(unsigned char byte, unsigned length) {
  if (length == 0) return;
  bytes_ += static_cast<char>(byte);
  if (bytes_.size() >= length) EmitAndReset();
}

void FrameCutter::EndOfRead() {
  if (settings_.frameMode.load(std::memory_order_relaxed) == 0 && !bytes_.empty()) EmitAndReset();
}

void FrameCutter::EmitAndReset() {
  std::string bytes = std::move(bytes_);
  bytes_.clear();
  inFrame_ = false;
  emit_(std::move(bytes));
}

}  // namespace koru
