#pragma once
// The JSON payloads published on the broker (docs/mqtt.md, docs/schemas/). Device and reader
// texts are Windows-1252 and become UTF-8 here; control bytes are escaped by the JSON writer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  std::string reason;          // why it is not up (empty: none known)
};

// spoolDropped: the reader's readings dropped from the full spool so far; epoch: that of its
// sequence numbers now; availabilityTopic: the gateway's status, which the reader's state
// depends on (a state counts only while that topic says "online").
nlohmann::json ReaderStatusJson(std::string_view reader, const ReaderStatusView& v, uint64_t spoolDropped,
                                uint64_t epoch, UtcTime now, std::string_view availabilityTopic);

// Home Assistant MQTT discovery: retained configuration messages, one per entity, on
// <discovery prefix>/<component>/<node id>/<object id>/config.
struct DiscoveryTopics {
  std::string discoveryPrefix;  // "homeassistant"
  std::string site;             // Windows-1252, as configured
  std::string topicPrefix;      // "koru/<site>/" in UTF-8
};
// A topic and its payload.
using TopicPayload = std::pair<std::string, std::string>;
// A reader's node id: "koru_<site>_<reader>", with a hash of the exact names after it when
// either has other characters than letters and digits (Home Assistant takes [a-zA-Z0-9_-]).
std::string DiscoveryNodeId(std::string_view site, std::string_view reader);
// The reader as a device: its state, frames/s, readings/s and last frame, read from its status.
std::vector<TopicPayload> ReaderDiscovery(const DiscoveryTopics& t, std::string_view reader);
// Kinds whose readings carry a sensor value a tag sensor shows.
bool KindHasSensor(TagKind kind);
// The topic of a tag sensor's latest value: koru/<site>/<reader>/tag/<KIND>/<id>.
std::string TagValueTopic(std::string_view topicPrefix, std::string_view reader, TagKind kind, std::string_view id);
// A tag sensor of the reader's device, read from TagValueTopic.
TopicPayload TagDiscovery(const DiscoveryTopics& t, std::string_view reader, TagKind kind, std::string_view id);
// A tag's latest value (value NaN: none).
nlohmann::json TagValueJson(std::string_view reader, TagKind kind, std::string_view id, double value, int level,
                            UtcTime readAt);

}  // namespace koru
