#pragma once
// DailyLog: a reader's CSV log cut into one file per local day, "<reader>_YYYY-MM-DD.csv" in
// the state folder. The bytes are those of the window's CSV log (the same CsvLog, with its
// full-disk suspension); after local midnight, a line in progress is ended in the old file and
// the next line begins the new one. Old days are deleted by Prune.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console.h"
#include "csv_log.h"
#include "gateway_clock.h"
#include "status.h"

namespace koru::gateway {

class DailyLog : public ConsoleTap {
 public:
  DailyLog(std::string folder, std::string reader, const GatewayClock& clock);
  ~DailyLog() override;

  // Opens (or appends to) the file of the clock's day.
  Status Open();
  void Close();
  bool IsOpen() const { return log_.IsOpen(); }
  CsvLog& Log() { return log_; }
  const std::string& Path() const { return log_.Path(); }
  std::string PathFor(const LocalDateTime& day) const;
  // Files changed to a new day.
  uint64_t Rollovers() const { return rollovers_; }
  // Lines composed while no file was open (it could not be opened).
  uint64_t LinesNotOpen() const { return linesNotOpen_; }

  // Deletes this reader's files of days before the last `keepDays` days (today is one of them).
  // Gives the number of files deleted.
  int Prune(int keepDays) const;

  void WritePiece(std::string_view bytes) override;
  // The console commits at the end of every pass; the file is written by CommitNow (the
  // gateway's tick, once a second), at midnight, past CsvLog::kCommitAt bytes, and at Close.
  // One write a second per reader instead of one per frame: a site of readers costs a tenth.
  void Commit() override {}
  void CommitNow() { log_.Commit(); }
  // A line written past the console (a resumed log's notice) ended the line in progress.
  void LineEndedOutside() override {
    log_.LineEndedOutside();
    midLine_ = false;
  }

  // A rollover that could not open the new day's file (the log is then closed).
  std::function<void(const std::string& path, const Status& why)> onOpenFailed;

 private:
  // Opens the file of the day of `utcMs`.
  Status OpenDay(int64_t utcMs);

  std::string folder_, reader_;
  const GatewayClock& clock_;
  CsvLog log_;
  int64_t nextMidnightMs_ = 0;  // UTC ms of the local midnight that ends the open file's day
  uint64_t rollovers_ = 0;
  uint64_t linesNotOpen_ = 0;
  bool midLine_ = false;  // the last byte handed over was not a line end
};

// UTC ms of the local midnight after `utcMs`.
int64_t NextLocalMidnight(int64_t utcMs);
// Days since 1970-01-01 of a civil date.
int64_t DayNumber(int year, int month, int day);

}  // namespace koru::gateway
