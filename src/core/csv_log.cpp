#include "csv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "text.h"
#include "trace.h"

namespace koru {

namespace {

// Failures that room coming back mends: the same file goes on then.
bool MendsWithRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace

CsvLog::~CsvLog() { Close(); }

std::string CsvLog::FileNameFor(const LocalDateTime& t) {
  return Format("KORU_%02d%02d%04d_%02dh%02d.csv", t.day, t.month, t.year, t.hour, t.minute);
}

Status CsvLog::Open(const std::string& path) {
  Close();
  path_ = path;
  Status opened = OpenFile();
  if (!opened) path_.clear();
  return opened;
}

Status CsvLog::OpenFile() {
  // The name is predictable: a link planted there must not redirect the log (O_NOFOLLOW), and
  // a FIFO or device there must neither block the open nor receive it.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  struct stat st {};
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP && ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Status::Failure("it is a symbolic link", error);
    if (error == ENXIO) return Status::Failure("it is not a regular file", error);  // a FIFO without reader
    return Status::FromErrno(error);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    ::close(fd);
    return S_ISREG(st.st_mode) ? Status::FromErrno(error) : Status::Failure("it is not a regular file");
  }
  ::fcntl(fd, F_SETFL, O_APPEND);  // blocking writes again
  fd_ = fd;
  partial_ = 0;
  return {};
}

void CsvLog::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  suspended_ = false;
  lostLines_ = 0;
  inLine_ = false;
  pending_.clear();
  pending_.shrink_to_fit();
  path_.clear();
}

void CsvLog::Close() {
  if (fd_ >= 0) Commit();
  CloseFile();
}

void CsvLog::Count(std::string_view dropped) {
  if (dropped.empty()) return;
  lostLines_ += uint64_t(std::count(dropped.begin(), dropped.end(), '\n'));
  inLine_ = dropped.back() != '\n';
}

void CsvLog::WritePiece(std::string_view bytes) {
  if (fd_ < 0) return;
  if (suspended_) {
    Count(bytes);
    return;
  }
  pending_.append(bytes);
  if (pending_.size() >= kCommitAt) Commit();
}

void CsvLog::WriteComposed(std::string_view text, Colour, bool lineBreak) {
  if (fd_ < 0) return;
  if (suspended_) {
    Count(text);
    if (lineBreak) Count("\n");
    return;
  }
  pending_.append(text);
  if (lineBreak) pending_.push_back('\n');
  if (pending_.size() >= kCommitAt) Commit();
}

void CsvLog::LineEndedOutside() {
  if (suspended_ && inLine_) {
    ++lostLines_;
    inLine_ = false;
  }
}

bool CsvLog::WriteAll(std::string_view bytes, size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int error = w < 0 ? errno : EIO;
      // The file keeps its whole lines; the line cut short goes, also its part written by
      // earlier commits. Cut from the end: another program may append to the same file.
      const size_t lastBreak = bytes.substr(0, done).rfind('\n');
      partial_ = lastBreak == std::string_view::npos ? partial_ + done : done - lastBreak - 1;
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      if (partial_ > 0 && end >= off_t(partial_) && ::ftruncate(fd_, end - off_t(partial_)) != 0)
        Trace("CsvLog - the cut line could not be removed");
      partial_ = 0;
      errno = error;
      return false;
    }
    done += size_t(w);
  }
  const size_t lastBreak = bytes.rfind('\n');
  partial_ = lastBreak == std::string_view::npos ? partial_ + bytes.size() : bytes.size() - lastBreak - 1;
  return true;
}

bool CsvLog::FollowRemoval() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_nlink > 0) return true;
  // Writing on would fill a file no one can open, and keep its room taken.
  ::close(fd_);
  fd_ = -1;
  const std::string path = path_;
  const Status reopened = OpenFile();
  if (!reopened) {
    CloseFile();
    if (onEvent) onEvent(Event::kClosed, path, reopened);
    return false;
  }
  if (onEvent) onEvent(Event::kRecreated, path, Status());
  return true;
}

void CsvLog::Commit() {
  if (fd_ < 0 || suspended_ || pending_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - removalChecked_ >= removalCheckInterval) {
    removalChecked_ = now;
    if (!FollowRemoval()) return;
  }
  size_t done = 0;
  if (WriteAll(pending_, done)) {
    pending_.clear();
    return;
  }
  const int error = errno;
  Count(std::string_view(pending_).substr(done));
  Stop(error);
}

void CsvLog::Stop(int error) {
  const Status why = Status::FromErrno(error);
  Trace("CsvLog - write failed: " + why.Reason());
  pending_.clear();
  pending_.shrink_to_fit();
  const std::string path = path_;
  if (MendsWithRoom(error)) {
    suspended_ = true;
    stopError_ = error;
    if (onEvent) onEvent(Event::kSuspended, path, why);
    return;
  }
  CloseFile();
  if (onEvent) onEvent(Event::kClosed, path, why);
}

Status CsvLog::Resume(std::string_view line) {
  if (fd_ < 0 || !suspended_) return {};
  if (!FollowRemoval()) return Status::Failure("the log file could not be made again");
  // A full disk takes the short line into the rest of its last block, then refuses the next
  // commit: wait for room worth a resume.
  struct statvfs fsInfo {};
  if (stopError_ == ENOSPC && ::fstatvfs(fd_, &fsInfo) == 0 &&
      uint64_t(fsInfo.f_bavail) * fsInfo.f_frsize < kResumeRoom)
    return Status::FromErrno(ENOSPC);
  size_t done = 0;
  if (!WriteAll(line, done)) {
    const int error = errno;
    const Status why = Status::FromErrno(error);
    if (!MendsWithRoom(error)) {
      const std::string path = path_;
      CloseFile();
      if (onEvent) onEvent(Event::kClosed, path, why);
    }
    return why;
  }
  suspended_ = false;
  lostLines_ = 0;
  inLine_ = false;
  return {};
}

}  // namespace koru
