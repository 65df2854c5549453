#pragma once
// The gateway's wall clock: local date and time for the logs and stamps, UTC milliseconds for
// the readings. It may run shifted by a fixed offset: tests start it just before a midnight.
#include <cstdint>
#include <optional>
#include <string>

#include "ports.h"

namespace koru::gateway {

class GatewayClock : public Clock {
 public:
  explicit GatewayClock(int64_t offsetMs = 0) : offsetMs_(offsetMs) {}
  LocalDateTime Now() const override;
  // Milliseconds since 1970-01-01 UTC.
  int64_t UtcMs() const;
  // The local date and time of a UTC instant.
  static LocalDateTime Local(int64_t utcMs);
  int64_t OffsetMs() const { return offsetMs_; }
  // Moves the clock by `ms` (a test crosses a midnight with it).
  void Shift(int64_t ms) { offsetMs_ += ms; }

  // The offset that makes the clock read `localTime` ("YYYY-MM-DD HH:MM:SS", local) now;
  // none for a text of another shape.
  static std::optional<int64_t> OffsetToShow(const std::string& localTime);

 private:
  int64_t offsetMs_;
};

// "2024-03-01T14:05:09.250Z": UTC, milliseconds.
std::string FormatUtc(int64_t utcMs);
// "YYYY-MM-DD" of a local date.
std::string FormatDate(const LocalDateTime& t);

}  // namespace koru::gateway
