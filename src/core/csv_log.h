#pragma once
// The CSV log: a byte copy of the console in a time-named file of the program folder.
#include <string>
#include <string_view>

#include "console.h"
#include "ports.h"

namespace koru {

class CsvLog : public ConsoleTap {
 public:
  ~CsvLog() override;
  // "KORU_%d%m%Y_%Hh%M.csv" of the given time.
  static std::string FileNameFor(const LocalDateTime& t);
  // Opens (creates or appends to) the file; false when it cannot be opened.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // Hands the bytes to the operating system at once: nothing shown is lost on a crash.
  void WritePiece(std::string_view bytes) override;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace koru
