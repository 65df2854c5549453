#include "csv_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "text.h"
#include "trace.h"

namespace koru {

CsvLog::~CsvLog() { Close(); }

std::string CsvLog::FileNameFor(const LocalDateTime& t) {
  return Format("KORU_%02d%02d%04d_%02dh%02d.csv", t.day, t.month, t.year, t.hour, t.minute);
}

bool CsvLog::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = path;
  return true;
}

void CsvLog::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  path_.clear();
}

void CsvLog::WritePiece(std::string_view bytes) {
  if (fd_ < 0) return;
  // Straight to the kernel: a piece on the console is in the file even if the process dies.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      Trace("CsvLog - write failed");
      return;
    }
    done += size_t(w);
  }
}

}  // namespace koru
