/*
 * Written bytes are counted by start_ instead of being erased after each write; Flush writes until
 * the queue is empty, the descriptor would block, or an error occurs, and only then trims the
 * front of the buffer.
 */
#include "write_queue.h"

#include <cerrno>

namespace koru {

int WriteQueue::Push(std::string_view bytes) {
  if (!CanTake(bytes.size())) return ENOBUFS;
  queue_.append(bytes);
  return 0;
}

int WriteQueue::Flush(int fd, WriteFn write) {
  while (Queued() != 0) {
    const ssize_t n = write(fd, queue_.data() + start_, Queued());
    if (n > 0) {
      start_ += size_t(n);
      continue;
    }
    // An interrupted write is tried again at once.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Written bytes are dropped from the front once they outweigh a read's worth.
      if (start_ > 65536) {
        queue_.erase(0, start_);
        start_ = 0;
      }
      return EAGAIN;
    }
    // A write that takes nothing counts as EIO, so the loop cannot spin on it.
    return n == 0 ? EIO : errno;
  }
  queue_.clear();
  start_ = 0;
  return 0;
}

size_t WriteQueue::Clear() {
  const size_t dropped = Queued();
  queue_.clear();
  start_ = 0;
  return dropped;
}

}  // namespace koru
