#pragma once
// The CSV log: a byte copy of the console in a time-named file of the program folder.
//
// Pieces are gathered in memory and handed to the kernel in one write() at each commit. The
// console commits before its view shows new text and the session at the end of each pass of
// the receive pipeline, so a line seen on screen is in the file even if the process dies.
//
// A write that fails for lack of room (full disk, quota, file size limit) suspends the log:
// the file stays open and ends at its last whole line, what comes meanwhile is only counted,
// and Resume goes on in the same file once room returns. Any other failure closes the log.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console.h"
#include "ports.h"
#include "status.h"

namespace koru {

class CsvLog : public ConsoleTap {
 public:
  // Gathered bytes past this are written at once, whatever the next commit: memory stays bounded.
  static constexpr size_t kCommitAt = size_t(1) << 20;
  // A log stopped by a full disk resumes once the disk has this much room.
  static constexpr uint64_t kResumeRoom = uint64_t(64) << 10;

  enum class Event {
    kSuspended,  // a write found no room: suspended until Resume succeeds
    kClosed,     // a failure that waiting will not mend: the log has closed
    kRecreated,  // the file was removed while logging: a new one goes on at the same path
  };

  ~CsvLog() override;
  // "KORU_%d%m%Y_%Hh%M.csv" of the given time.
  static std::string FileNameFor(const LocalDateTime& t);
  // Opens (creates or appends to) the file, never through a symbolic link planted at its name,
  // never a FIFO or a device.
  Status Open(const std::string& path);
  // Commits what is gathered, then closes.
  void Close();
  // Open, writing or suspended.
  bool IsOpen() const { return fd_ >= 0; }
  bool Suspended() const { return suspended_; }
  const std::string& Path() const { return path_; }

  // Suspended: the lines the console composed since the log stopped that are not in the file,
  // the line in progress included.
  uint64_t LostLines() const { return lostLines_ + (inLine_ ? 1 : 0); }
  // Suspended: writes `line` (one whole line, "\n" included) at the end of the file; when it
  // goes in, logging goes on after it. The caller shows the same line on the console, outside
  // the log, which ends the console's line in progress as the file's. A file removed meanwhile
  // is made again first (the removed one would keep its room); a full disk with less than
  // kResumeRoom free stays full. Still no room: the log stays suspended; any other failure
  // closes it (and onEvent is told).
  Status Resume(std::string_view line);
  // The console ended its line in progress with a line kept out of the log.
  void LineEndedOutside() override;

  void WritePiece(std::string_view bytes) override;
  void WriteComposed(std::string_view text, Colour colour, bool lineBreak) override;
  // One write() of everything gathered. A failure suspends or closes the log at once and
  // onEvent is told, from inside the commit.
  void Commit() override;

  // The file's path and why (empty for kRecreated).
  std::function<void(Event event, const std::string& path, const Status& why)> onEvent;
  // How often a commit looks whether the file was removed: the look is a system call that
  // would cost as much as the write itself at every commit of a flood.
  std::chrono::milliseconds removalCheckInterval{1000};

 private:
  // Opens path_ into fd_.
  Status OpenFile();
  // A file removed while open (no name left) is replaced by a new one at the path; false when
  // that fails and the log has closed.
  bool FollowRemoval();
  std::chrono::steady_clock::time_point removalChecked_{};
  // Writes all of bytes at the end; on a failure (false, errno set) the file is cut back to
  // its last whole line.
  bool WriteAll(std::string_view bytes, size_t& done);
  void Count(std::string_view dropped);
  void Stop(int error);
  void CloseFile();

  int fd_ = -1;
  std::string path_;
  std::string pending_;
  size_t partial_ = 0;  // bytes written after the file's last whole line
  bool suspended_ = false;
  int stopError_ = 0;  // why it is suspended
  uint64_t lostLines_ = 0;
  bool inLine_ = false;  // the last byte dropped was not a line end
};

}  // namespace koru
