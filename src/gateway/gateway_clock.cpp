/*
 * Turns the realtime clock, shifted by the clock's own offset, into UTC milliseconds and local
 * date and time, works out the offset that makes the clock show a chosen local time, and formats
 * instants as text.
 */
#include "gateway_clock.h"

#include <ctime>

#include "poll_event_loop.h"
#include "text.h"

namespace koru::gateway {

int64_t GatewayClock::UtcMs() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + offsetMs_;
}

LocalDateTime GatewayClock::Local(int64_t utcMs) {
  // Rounds toward minus infinity so the millisecond part stays 0 to 999: -1 ms gives secs -1 and
  // 999 ms.
  const int64_t secs = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
  return LocalDateTimeOf(secs, int(utcMs - secs * 1000));
}

LocalDateTime GatewayClock::Now() const { return Local(UtcMs()); }

std::optional<int64_t> GatewayClock::OffsetToShow(const std::string& localTime) {
  tm t{};
  char rest = 0;
  // A seventh field read means text after the seconds, so anything but exactly six numbers is
  // refused.
  if (std::sscanf(localTime.c_str(), "%d-%d-%d %d:%d:%d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec, &rest) != 6)
    return std::nullopt;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  const time_t at = mktime(&t);
  if (at == time_t(-1)) return std::nullopt;
  // An unshifted clock, so the result is the whole distance from real time: a target one hour
  // ahead gives 3600000.
  return int64_t(at) * 1000 - GatewayClock(0).UtcMs();
}

std::string FormatUtc(int64_t utcMs) {
  const time_t secs = time_t(utcMs / 1000);
  tm u{};
  gmtime_r(&secs, &u);
  return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min,
                u.tm_sec, int(utcMs % 1000));
}

std::string FormatDate(const LocalDateTime& t) { return Format("%04d-%02d-%02d", t.year, t.month, t.day); }

}  // namespace koru::gateway
