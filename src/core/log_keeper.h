#pragma once
// LogKeeper: the policy of a CSV log behind a console, one for the window and for every reader
// of the gateway. A write that finds no room suspends the log and the owner is told once;
// Retry, every kRetryMs, resumes it with a line that says how many lines were not logged since
// when and why. That line goes into the file first (it is the probe) and shows on the console
// outside the log, so the count stays true. A log that closed, or whose removed file was made
// again, is told to the owner, who words it for its operator (console lines, a journal).
#include <cstdint>
#include <string>

#include "console.h"
#include "csv_log.h"
#include "ports.h"
#include "status.h"

namespace koru {

class LogKeeperEvents {
 public:
  virtual ~LogKeeperEvents() = default;
  // These three run inside a commit (perhaps from a paint or a decoder): state changes only.
  virtual void OnLogSuspended(const std::string& path, const Status& why) = 0;
  virtual void OnLogClosed(const std::string& path, const Status& why) = 0;
  virtual void OnLogRecreated(const std::string& path) = 0;
  // Retry resumed the log and showed its line.
  virtual void OnLogResumed(const std::string& /*path*/, uint64_t /*lostLines*/) {}
};

class LogKeeper {
 public:
  static constexpr int kRetryMs = 5000;

  // `tap` is what the console writes the log through: the log itself, or a file around it.
  LogKeeper(ConsoleModel& console, CsvLog& log, ConsoleTap& tap, const Clock& clock, LogKeeperEvents& events);
  ~LogKeeper();
  LogKeeper(const LogKeeper&) = delete;
  LogKeeper& operator=(const LogKeeper&) = delete;

  // A suspended log tried again: true once it writes again (its line shown, the owner told),
  // false while there is still no room or when it is not suspended.
  bool Retry();
  // A grey line on the console that the log does not take: it speaks of the log.
  void ShowOutsideLog(const std::string& line);

 private:
  void OnEvent(CsvLog::Event event, const std::string& path, const Status& why);

  ConsoleModel& console_;
  CsvLog& log_;
  ConsoleTap& tap_;
  const Clock& clock_;
  LogKeeperEvents& events_;
  std::string stoppedAt_, stopReason_;  // when and why the suspended log stopped
};

}  // namespace koru
