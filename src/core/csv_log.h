#pragma once
// The CSV log: a byte copy of the console in a time-named file of the program folder.
//
// Pieces are gathered in memory and handed to the kernel in one write() at each commit. The
// console commits before its view shows new text and the session at the end of each pass of
// the receive pipeline, so a line seen on screen is in the file even if the process dies.
#include <functional>
#include <string>
#include <string_view>

#include "console.h"
#include "ports.h"

namespace koru {

class CsvLog : public ConsoleTap {
 public:
  // Gathered bytes past this are written at once, whatever the next commit: memory stays bounded.
  static constexpr size_t kCommitAt = size_t(1) << 20;

  ~CsvLog() override;
  // "KORU_%d%m%Y_%Hh%M.csv" of the given time.
  static std::string FileNameFor(const LocalDateTime& t);
  // Opens (creates or appends to) the file, never through a symbolic link planted at its name;
  // false when it cannot be opened.
  bool Open(const std::string& path);
  // Commits what is gathered, then closes.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  void WritePiece(std::string_view bytes) override;
  void WriteComposed(std::string_view text, Colour colour, bool lineBreak) override;
  // One write() of everything gathered. On a failure the log closes at once (nothing is
  // retried) and onFailure is told the file and the system's description of the error.
  void Commit() override;
  bool TakesGatheredBytes() const override { return true; }

  std::function<void(const std::string& path, const std::string& reason)> onFailure;

 private:
  void Fail(int error);

  int fd_ = -1;
  std::string path_;
  std::string pending_;
};

}  // namespace koru
