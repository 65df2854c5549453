#pragma once
// SharePort: a reader's byte stream offered on a TCP port. Every client receives the reader's
// bytes as they arrive; the first client to connect may also send orders to the reader (the
// next one in line takes over when it leaves), the others only receive. A client that cannot
// keep up (more than its buffer waiting) is dropped: the reader and the other clients never
// wait for it. A port takes a bounded number of clients; one more is accepted and closed at
// once. So the port never holds more than clients x buffer of waiting bytes, whatever clients
// do. Everything runs on the event loop's thread.
#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "log_priority.h"
#include "ports.h"
#include "status.h"

namespace koru::gateway {

// The bytes waiting for one client: a ring in pages of its own, grown by doubling up to a
// bound and given back to the system once the client has caught up, so that what a client
// holds is never more than its bound (rounded up to a page), whatever it does.
class OutBuffer {
 public:
  OutBuffer() = default;
  ~OutBuffer() { Release(); }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  size_t Size() const { return size_; }
  // Memory held, in bytes.
  size_t Capacity() const { return capacity_; }
  // False when the bytes would not fit within `bound` (or no memory could be had).
  bool Append(std::string_view bytes, size_t bound);
  // What waits, oldest first, in at most two pieces; the number of pieces.
  int Pieces(iovec out[2]) const;
  // The first n bytes were written.
  void Consume(size_t n);

 private:
  bool Grow(size_t needed, size_t bound);
  void Release();

  char* data_ = nullptr;
  size_t capacity_ = 0, head_ = 0, size_ = 0;
};

class SharePort {
 public:
  SharePort(EventLoop& loop, size_t clientBufferBytes, size_t maxClients);
  ~SharePort();
  SharePort(const SharePort&) = delete;
  SharePort& operator=(const SharePort&) = delete;

  // An IPv4 or IPv6 address of this machine; "::" listens on IPv4 as well.
  Status Listen(const std::string& address, int port);
  void Close();
  bool Listening() const { return listenFd_ >= 0; }

  // The reader's bytes, to every client.
  void Broadcast(std::string_view bytes);
  // Once a second: refusals not yet reported, accepting again after descriptors ran out.
  void Tick();

  size_t Clients() const { return clients_.size(); }
  uint64_t DroppedClients() const { return droppedClients_; }
  uint64_t RefusedClients() const { return refusedClients_; }

  // Orders from the client that may send.
  std::function<void(std::string_view bytes)> onOrder;
  // One line for the journal for each event ("client 127.0.0.1:40000 connected, may send").
  std::function<void(Priority priority, const std::string& line)> onEvent;

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    int fd = -1;
    std::string peer;
    OutBuffer out;  // bytes not yet written
    int readWatch = 0, writeWatch = 0;
    bool ignoredNoticed = false;
  };
  using ClientIt = std::list<Client>::iterator;

  void Accept();
  void Refuse(int fd, const std::string& peer);
  // The refusals counted since the last line, when one is due (or `now`).
  void ReportRefusals(bool now);
  void Readable(ClientIt c);
  void Writable(ClientIt c);
  // Writes what waits; false when the client had to go.
  bool Flush(ClientIt c);
  // The client goes: it left or was lost, or the port dropped it (counted in DroppedClients).
  void Drop(ClientIt c, bool dropped, const std::string& why);
  bool IsSender(ClientIt c) const { return c == clients_.begin(); }
  void Say(Priority priority, const std::string& line) const {
    if (onEvent) onEvent(priority, line);
  }

  EventLoop& loop_;
  size_t clientBufferBytes_;
  size_t maxClients_;
  int listenFd_ = -1;
  int listenWatch_ = 0;
  bool acceptPaused_ = false;  // no descriptor was left for a client
  std::list<Client> clients_;  // the first one may send
  uint64_t droppedClients_ = 0;
  uint64_t refusedClients_ = 0;
  uint64_t refusalsUnreported_ = 0;
  Clock::time_point lastRefusalLine_{};
};

}  // namespace koru::gateway
