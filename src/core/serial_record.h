#pragma once
// What the serial listener thread shares with the UI thread: the cutting settings it reads at
// every byte, and the records it hands over.
#include <atomic>
#include <cstdint>
#include <string>

#include "ports.h"

namespace koru {

// Settings the serial listener thread reads at every byte while the UI thread may change them.
struct ListenerSettings {
  std::atomic<int> frameMode{1};
  std::atomic<int> parenthesisFrames{0};
  std::atomic<uint8_t> readChunkLength{12};
};

// A piece of received serial data, cut by the listener thread and handed to the UI thread.
struct SerialDataRecord {
  std::string bytes;   // a chunk, or the whole frame in frame mode
  LocalDateTime time;  // local time when the record was completed
};

}  // namespace koru
