#pragma once
// SerialWriter: the serial transmit queue. Orders are written as the line accepts them,
// never blocking the UI thread: what the driver does not take at once waits here and is
// written when the descriptor turns writable (the event loop watches it). Flow control
// (XOFF, CTS low) therefore holds the queue, not the window.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ports.h"
#include "write_queue.h"

namespace koru {

class SerialWriter {
 public:
  static constexpr size_t kQueueLimit = WriteQueue::kLimit;

  explicit SerialWriter(EventLoop& loop) : loop_(loop) {}
  SerialWriter(const SerialWriter&) = delete;
  SerialWriter& operator=(const SerialWriter&) = delete;
  ~SerialWriter() { Detach(); }

  // A write error that ends the link (the device went away), reported from the loop.
  std::function<void(int error)> onError;

  void Attach(int fd);
  // Forgets the descriptor; gives the number of queued bytes that were never written.
  size_t Detach();

  bool CanTake(size_t bytes) const { return fd_ >= 0 && queue_.CanTake(bytes); }
  // 0 when written or queued; ENOBUFS past the cap; EBADF when detached; else errno.
  int Send(std::string_view bytes);
  size_t Queued() const { return queue_.Queued(); }

 private:
  int Flush();
  void OnWritable();

  EventLoop& loop_;
  int fd_ = -1;
  int watch_ = 0;
  WriteQueue queue_;
};

}  // namespace koru
