#pragma once
// SharePort: a reader's byte stream offered on a TCP port. Every client receives the reader's
// bytes as they arrive; the first client to connect may also send orders to the reader (the
// next one in line takes over when it leaves), the others only receive. A client that cannot
// keep up (more than its buffer waiting) is dropped: the reader and the other clients never
// wait for it. Everything runs on the event loop's thread.
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "ports.h"
#include "status.h"

namespace koru::gateway {

class SharePort {
 public:
  SharePort(EventLoop& loop, size_t clientBufferBytes);
  ~SharePort();
  SharePort(const SharePort&) = delete;
  SharePort& operator=(const SharePort&) = delete;

  Status Listen(const std::string& address, int port);
  void Close();
  bool Listening() const { return listenFd_ >= 0; }

  // The reader's bytes, to every client.
  void Broadcast(std::string_view bytes);

  size_t Clients() const { return clients_.size(); }
  uint64_t DroppedClients() const { return droppedClients_; }

  // Orders from the client that may send.
  std::function<void(std::string_view bytes)> onOrder;
  // One line for the journal for each event ("client 127.0.0.1:40000 connected, may send").
  std::function<void(const std::string& line)> onEvent;

 private:
  struct Client {
    int fd = -1;
    std::string peer;
    std::string out;     // bytes not yet written
    size_t outHead = 0;  // written part of `out`
    int readWatch = 0, writeWatch = 0;
    bool ignoredNoticed = false;
  };
  using ClientIt = std::list<Client>::iterator;

  void Accept();
  void Readable(ClientIt c);
  void Writable(ClientIt c);
  // Writes what waits; false when the client had to go.
  bool Flush(ClientIt c);
  void Drop(ClientIt c, const std::string& why);
  bool IsSender(ClientIt c) const { return c == clients_.begin(); }

  EventLoop& loop_;
  size_t clientBufferBytes_;
  int listenFd_ = -1;
  int listenWatch_ = 0;
  std::list<Client> clients_;  // the first one may send
  uint64_t droppedClients_ = 0;
};

}  // namespace koru::gateway
