#include "serial_writer.h"

#include <unistd.h>

#include <cerrno>

#include "trace.h"

namespace koru {

void SerialWriter::Attach(int fd) {
  Detach();
  fd_ = fd;
}

size_t SerialWriter::Detach() {
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
  const size_t dropped = Queued();
  queue_.clear();
  start_ = 0;
  fd_ = -1;
  return dropped;
}

int SerialWriter::Send(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  if (bytes.empty()) return 0;
  if (Queued() + bytes.size() > kQueueLimit) {
    Trace("CSerial::Write - Send queue full, order dropped\n");
    return ENOBUFS;
  }
  queue_.append(bytes);
  if (watch_ != 0) return 0;  // earlier bytes wait: order is kept
  return Flush();
}

int SerialWriter::Flush() {
  while (Queued() != 0) {
    ssize_t n = ::write(fd_, queue_.data() + start_, Queued());
    if (n > 0) {
      start_ += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (start_ > 65536) {
        queue_.erase(0, start_);
        start_ = 0;
      }
      if (watch_ == 0) watch_ = loop_.WatchWritable(fd_, [this] { OnWritable(); });
      return 0;
    }
    Trace("CSerial::Write - Unable to write the data\n");
    return n == 0 ? EIO : errno;
  }
  queue_.clear();
  start_ = 0;
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
  return 0;
}

void SerialWriter::OnWritable() {
  int error = Flush();
  if (error != 0 && onError) onError(error);
}

}  // namespace koru
