#pragma once
// What a reader of the gateway hands to an output (a broker connection, a test): its tag
// readings with the frame they came from, each frame, and the changes of its health. All calls
// come on the event loop's thread; the texts are borrowed for the call.
#include <cstdint>
#include <string>
#include <string_view>

#include "reader_health.h"
#include "tag_reading.h"

namespace koru::gateway {

class ReaderOutput {
 public:
  virtual ~ReaderOutput() = default;
  // What the output keeps for a reader, asked for when the reader starts; it comes back with each
  // of the reader's readings, which then need no look-up by name. Valid as long as the output.
  virtual void* Attach(const std::string& /*reader*/) { return nullptr; }
  // A reading of the reader's decoder; `frame` is the frame it was decoded from, `utcMs` when it
  // was read.
  virtual void OnReading(const std::string& /*reader*/, void* /*attached*/, const TagReading& /*reading*/,
                         std::string_view /*frame*/, int64_t /*utcMs*/) {}
  // Every frame (with framing off: every piece received).
  virtual void OnFrame(const std::string& /*reader*/, std::string_view /*frame*/, int64_t /*utcMs*/) {}
  // The reader's state changed (connecting, up, down, silent), and once a second while it runs.
  virtual void OnHealth(const std::string& /*reader*/, const ReaderHealth& /*health*/, bool /*stateChanged*/) {}
  // The reader was stopped (removed from the configuration, or the gateway ends).
  virtual void OnStopped(const std::string& /*reader*/) {}
  // The output's own line in the gateway's status file (empty: none).
  virtual std::string StatusLine() const { return {}; }
};

}  // namespace koru::gateway
