/*
 * Send queues the bytes and writes at once unless a writability watch is already waiting. Flush
 * keeps one watch while the driver answers EAGAIN and drops it once all is written or an error
 * ends it. Errors from Send return to the caller; those from watched writes go to onError.
 */
#include "serial_writer.h"

#include <unistd.h>

#include <cerrno>

#include "trace.h"

namespace koru {

void SerialWriter::Attach(int fd) {
  // Detach drops the old watch and queue before the new descriptor is kept.
  Detach();
  fd_ = fd;
}

size_t SerialWriter::Detach() {
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
  fd_ = -1;
  return queue_.Clear();
}

int SerialWriter::Send(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  if (bytes.empty()) return 0;
  if (queue_.Push(bytes) != 0) {
    Trace("CSerial::Write - Send queue full, order dropped\n");
    return ENOBUFS;
  }
  if (watch_ != 0) return 0;  // earlier bytes wait: order is kept
  return Flush();
}

int SerialWriter::Flush() {
  const int error = queue_.Flush(fd_, [](int fd, const char* data, size_t size) { return ::write(fd, data, size); });
  if (error == EAGAIN) {
    // At most one watch is kept; repeated EAGAIN answers reuse it.
    if (watch_ == 0) watch_ = loop_.WatchWritable(fd_, [this] { OnWritable(); });
    return 0;
  }
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
  if (error != 0) Trace("CSerial::Write - Unable to write the data\n");
  return error;
}

void SerialWriter::OnWritable() {
  int error = Flush();
  // Reported here, since no caller waits on a write driven by the loop.
  if (error != 0 && onError) onError(error);
}

}  // namespace koru
