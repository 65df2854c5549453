#pragma once
// WriteQueue: the bytes of the orders a link could not write at once, and the one way of
// writing them out. The serial writer and the TCP socket both keep one; each watches its own
// descriptor for writability and calls Flush when it turns writable.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace koru {

class WriteQueue {
 public:
  // Bytes kept waiting at most; beyond this an order is refused (the peer does not read).
  static constexpr size_t kLimit = 1 << 20;
  // write(2) or send(2) with the link's flags.
  using WriteFn = ssize_t (*)(int fd, const char* data, size_t size);

  // 0, or ENOBUFS when the bytes would pass the limit (nothing is queued then).
  int Push(std::string_view bytes);
  // Writes what waits: 0 once all of it is written, EAGAIN when the rest must wait for the
  // descriptor to turn writable, else the errno that ended the link.
  int Flush(int fd, WriteFn write);
  size_t Queued() const { return queue_.size() - start_; }
  bool CanTake(size_t bytes) const { return Queued() + bytes <= kLimit; }
  // Forgets what waits; gives how many bytes that was.
  size_t Clear();

 private:
  std::string queue_;
  size_t start_ = 0;  // bytes at the front already written
};

}  // namespace koru
