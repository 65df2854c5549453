#pragma once
// The JSON payloads published on the broker (docs/mqtt.md, docs/schemas/). Device and reader
// texts are Windows-1252 and become UTF-8 here; control bytes are escaped by the JSON writer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tag_reading.h"

namespace koru {

using UtcTime = std::chrono::system_clock::time_point;

// "2024-05-01T12:34:56.789Z".
std::string IsoUtc(UtcTime t);
void AppendIsoUtc(std::string& out, UtcTime t);

// A reading kept past the call that gave it (TagReading borrows its texts).
struct OwnedReading {
  TagKind kind = TagKind::kOrbx;
  std::string id;
  uint32_t idNumber = 0;
  int readerNumber = -1;
  int level = -1;
  double value = 0;
  bool hasValue = false;
  uint32_t detail = 0;
  uint32_t state = 0;
  std::string frame;
  UtcTime readAt;
  uint64_t epoch = 0;
  uint64_t seq = 0;

  static OwnedReading From(const TagReading& r, std::string_view frame, UtcTime readAt, uint64_t epoch, uint64_t seq);
};

// One element of a reading message's array, appended as JSON text. Written directly rather
// than through a JSON document: a site builds hundreds of thousands of them a minute. The
// same object as ReadingJson gives, which is what it is tested against.
// epoch and seq: the reader's sequence number and the epoch it belongs to (MqttSequences).
void AppendReadingJson(std::string& out, std::string_view reader, const TagReading& r, std::string_view frame,
                       UtcTime readAt, uint64_t epoch, uint64_t seq);
// The same element built with the JSON library.
nlohmann::json ReadingJson(std::string_view reader, const OwnedReading& r);

// What the gateway knows of a reader, for its retained status.
struct ReaderStatusView {
  std::string_view state;  // "connecting", "up", "down" or "silent"
  UtcTime since;           // in that state since
  std::optional<UtcTime> lastFrame;
  double framesPerSecond = 0;
  double readingsPerSecond = 0;
  uint64_t frames = 0;
  uint64_t readings = 0;
  uint64_t reconnects = 0;
  uint64_t bytesDropped = 0;   // by the receive path
  uint64_t framesDropped = 0;
};

// spoolDropped: the reader's readings dropped from the full spool so far; epoch: that of its
// sequence numbers now.
nlohmann::json ReaderStatusJson(std::string_view reader, const ReaderStatusView& v, uint64_t spoolDropped,
                                uint64_t epoch, UtcTime now);

}  // namespace koru
