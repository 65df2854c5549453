/*
 * Implements DailyLog. Opening a day's CSV file records the next local midnight. WritePiece
 * compares the clock with that midnight on every piece: a line in progress is finished in the old
 * file before it closes and the new day's file opens. Prune scans the folder for this reader's
 * dated files and deletes those older than the kept days, sparing the open file. DayNumber and
 * NextLocalMidnight supply the day arithmetic both rely on.
 */
#include "daily_log.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace koru::gateway {

int64_t DayNumber(int year, int month, int day) {
  // Days from civil (proleptic Gregorian).
  year -= month <= 2;
  // January and February count as months of the previous year, which puts the leap day last. So
  // 1970-01-01 gives 0 and 1970-03-01 gives 59.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t NextLocalMidnight(int64_t utcMs) {
  const LocalDateTime now = GatewayClock::Local(utcMs);
  tm t{};
  t.tm_year = now.year - 1900;
  t.tm_mon = now.month - 1;
  // Hour, minute and second stay zero from tm{}, and tm_isdst -1 lets mktime choose standard or
  // summer time for that midnight. January 31 asks for January 32, which mktime makes February 1.
  t.tm_mday = now.day + 1;  // mktime carries into the next month
  t.tm_isdst = -1;
  return int64_t(mktime(&t)) * 1000;
}

DailyLog::DailyLog(std::string folder, std::string reader, const GatewayClock& clock)
    : folder_(std::move(folder)), reader_(std::move(reader)), clock_(clock) {}

DailyLog::~DailyLog() { Close(); }

std::string DailyLog::PathFor(const LocalDateTime& day) const {
  return folder_ + "/" + reader_ + "_" + FormatDate(day) + ".csv";
}

Status DailyLog::Open() { return OpenDay(clock_.UtcMs()); }

Status DailyLog::OpenDay(int64_t utcMs) {
  // The midnight is recorded before the open. If the open fails, WritePiece only tries again after
  // that midnight, and lines until then are counted as not open.
  nextMidnightMs_ = NextLocalMidnight(utcMs);
  return log_.Open(PathFor(GatewayClock::Local(utcMs)));
}

void DailyLog::Close() { log_.Close(); }

void DailyLog::WritePiece(std::string_view bytes) {
  if (bytes.empty()) return;
  const int64_t now = clock_.UtcMs();
  // A nextMidnightMs_ of 0 means no day has been opened, so no rollover happens.
  if (now >= nextMidnightMs_ && nextMidnightMs_ != 0) {
    // These bytes were composed after midnight, but a line begun before it ends in its file.
    if (midLine_) {
      const size_t firstBreak = bytes.find('\n');
      const size_t head = firstBreak == std::string_view::npos ? bytes.size() : firstBreak + 1;
      if (log_.IsOpen()) log_.WritePiece(bytes.substr(0, head));
      // Example: the piece "12;3\n4;5" arrives past midnight mid-line, so "12;3\n" ends the old
      // file's line and "4;5" begins the new file. A piece without a line end stays wholly in the
      // old file, and the switch waits for a later piece.
      midLine_ = firstBreak == std::string_view::npos;
      bytes.remove_prefix(head);
      if (midLine_) return;  // the line goes on: the old day keeps it until it ends
    }
    log_.Close();
    ++rollovers_;
    // The new day comes from now, not from the old midnight, so after several silent days one
    // rollover lands on today.
    const Status opened = OpenDay(now);
    if (!opened && onOpenFailed) onOpenFailed(PathFor(GatewayClock::Local(now)), opened);
    if (bytes.empty()) return;
  }
  midLine_ = bytes.back() != '\n';
  if (!log_.IsOpen()) {
    // Counts line ends, so a line spread over several pieces counts once.
    linesNotOpen_ += uint64_t(std::count(bytes.begin(), bytes.end(), '\n'));
    return;
  }
  log_.WritePiece(bytes);
}

int DailyLog::Prune(int keepDays) const {
  const LocalDateTime today = clock_.Now();
  // keepDays 7 keeps today and the six days before. A keepDays of 0 or less also marks today's
  // file, though the open file is never deleted.
  const int64_t oldestKept = DayNumber(today.year, today.month, today.day) - (keepDays - 1);
  DIR* dir = opendir(folder_.c_str());
  if (!dir) return 0;
  std::vector<std::string> doomed;
  const std::string prefix = reader_ + "_";
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Exactly "<reader>_YYYY-MM-DD.csv": another reader's name may begin with this one's.
    if (name.size() != prefix.size() + 14 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".csv") != 0)
      continue;
    int y = 0, m = 0, d = 0;
    char tail[8] = {};
    // The date must parse completely with exactly .csv after it and a month and day in range; day
    // 31 is accepted for every month.
    if (std::sscanf(name.c_str() + prefix.size(), "%4d-%2d-%2d%4s", &y, &m, &d, tail) != 4 ||
        std::string_view(tail) != ".csv" || m < 1 || m > 12 || d < 1 || d > 31)
      continue;
    if (DayNumber(y, m, d) < oldestKept) doomed.push_back(folder_ + "/" + name);
  }
  closedir(dir);
  int deleted = 0;
  // Deleting only after closedir keeps the directory from changing while it is being read.
  for (const std::string& path : doomed)
    if (path != log_.Path() && ::unlink(path.c_str()) == 0) ++deleted;
  return deleted;
}

}  // namespace koru::gateway
