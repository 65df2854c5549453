#include "csv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text.h"
#include "trace.h"

namespace koru {

CsvLog::~CsvLog() { Close(); }

std::string CsvLog::FileNameFor(const LocalDateTime& t) {
  return Format("KORU_%02d%02d%04d_%02dh%02d.csv", t.day, t.month, t.year, t.hour, t.minute);
}

bool CsvLog::Open(const std::string& path) {
  Close();
  // The name is predictable: a link planted there must not redirect the log (O_NOFOLLOW), and
  // a FIFO or device there must neither block the open nor receive it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, O_APPEND);  // blocking writes again
  fd_ = fd;
  path_ = path;
  return true;
}

void CsvLog::Close() {
  if (fd_ >= 0) {
    Commit();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  pending_.clear();
  path_.clear();
}

void CsvLog::WritePiece(std::string_view bytes) {
  if (fd_ < 0) return;
  pending_.append(bytes);
  if (pending_.size() >= kCommitAt) Commit();
}

void CsvLog::WriteComposed(std::string_view text, Colour, bool lineBreak) {
  if (fd_ < 0) return;
  pending_.append(text);
  if (lineBreak) pending_.push_back('\n');
  if (pending_.size() >= kCommitAt) Commit();
}

void CsvLog::Commit() {
  if (fd_ < 0 || pending_.empty()) return;
  size_t done = 0;
  while (done < pending_.size()) {
    ssize_t w = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // Keep the file at the last whole line this commit wrote, not cut mid-field.
      const size_t lastBreak = std::string_view(pending_.data(), done).rfind('\n');
      const size_t keep = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      if (end >= off_t(done - keep) && ::ftruncate(fd_, end - off_t(done - keep)) != 0)
        Trace("CsvLog - the cut line could not be removed");
      Fail(error);
      return;
    }
    if (w == 0) {
      Fail(EIO);
      return;
    }
    done += size_t(w);
  }
  pending_.clear();
}

void CsvLog::Fail(int error) {
  const std::string path = path_;
  const std::string reason = std::strerror(error);
  Trace("CsvLog - write failed: " + reason);
  ::close(fd_);
  fd_ = -1;
  pending_.clear();
  pending_.shrink_to_fit();
  path_.clear();
  if (onFailure) onFailure(path, reason);
}

}  // namespace koru
