/*
 * Carries out the CSV log's suspend-and-resume policy over a console. The constructor hooks the
 * log's event callback, which records when and why a suspension began before passing each event
 * on. Retry builds the resume line from that record and the lost count. ShowOutsideLog puts the
 * line on the console with the tap detached.
 */
#include "log_keeper.h"

#include "colour.h"
#include "text.h"

namespace koru {

LogKeeper::LogKeeper(ConsoleModel& console, CsvLog& log, ConsoleTap& tap, const Clock& clock,
                     LogKeeperEvents& events)
    : console_(console), log_(log), tap_(tap), clock_(clock), events_(events) {
  log_.onEvent = [this](CsvLog::Event event, const std::string& path, const Status& why) { OnEvent(event, path, why); };
}

// The hook captures this, so it is cleared here so that the log cannot call into a destroyed
// keeper.
LogKeeper::~LogKeeper() { log_.onEvent = nullptr; }

void LogKeeper::OnEvent(CsvLog::Event event, const std::string& path, const Status& why) {
  switch (event) {
    case CsvLog::Event::kSuspended:
      // Stored as text at the moment of suspension, because Retry reports when the stop happened,
      // not when the resume did.
      stoppedAt_ = FormatSecondsOfDay(clock_.Now().SecondsOfDay());
      stopReason_ = why.Reason();
      events_.OnLogSuspended(path, why);
      break;
    case CsvLog::Event::kClosed:
      events_.OnLogClosed(path, why);
      break;
    case CsvLog::Event::kRecreated:
      events_.OnLogRecreated(path);
      break;
  }
}

bool LogKeeper::Retry() {
  if (!log_.Suspended()) return false;
  console_.Flush();  // what waits is counted before the count is read
  const uint64_t lost = log_.LostLines();
  const std::string line =
      Format("%s;Logging to %s resumed: %llu %s not logged since %s (%s)",
             FormatSecondsOfDay(clock_.Now().SecondsOfDay()).c_str(), log_.Path().c_str(),
             static_cast<unsigned long long>(lost), lost == 1 ? "line" : "lines", stoppedAt_.c_str(),
             stopReason_.c_str());
  if (!log_.Resume(line + "\n")) return false;  // still no room (or closed, and told so)
  ShowOutsideLog(line);
  events_.OnLogResumed(log_.Path(), lost);
  return true;
}

void LogKeeper::ShowOutsideLog(const std::string& line) {
  // What the console gathered belongs before the line, in the log or in its count.
  console_.Flush();
  // The tap is restored only while the log is open. Detaching it for the Append keeps the line out
  // of the log, and the tap is then told that a line ended outside it.
  ConsoleTap* tap = log_.IsOpen() ? &tap_ : nullptr;
  console_.SetTap(nullptr);
  console_.Append(line, colours::kHelpGrey, false, true);
  console_.SetTap(tap);
  tap_.LineEndedOutside();
}

}  // namespace koru
