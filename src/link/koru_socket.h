#pragma once
// CKORUSocket: the TCP client link. A non-blocking IPv4 (or IPv6) stream socket whose readiness
// the UI thread's EventLoop watches; every notification runs on the UI thread.
//
// - Connect starts a non-blocking connect; completion (or failure) is reported through
//   onConnectDone once the socket turns writable.
// - Once connected, each readable notification reads at most 1024 bytes and hands them to
//   onReceive; an end of stream or a receive error is reported through onClosed.
// - Send writes what the socket takes at once; the rest (and anything sent while the
//   connect is under way) waits in a queue that is flushed when the socket turns writable.
//   A send error that ends the connection is reported through onClosed.
//
// A notification may close the socket from inside its handler.
#include <sys/socket.h>

#include <cstddef>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "ports.h"
#include "resolver.h"
#include "status.h"
#include "write_queue.h"

namespace koru {

class CKORUSocket {
 public:
  static constexpr size_t kReadSize = 1024;
  static constexpr size_t kQueueLimit = WriteQueue::kLimit;

  explicit CKORUSocket(EventLoop& loop) : loop_(loop) {}
  CKORUSocket(const CKORUSocket&) = delete;
  CKORUSocket& operator=(const CKORUSocket&) = delete;
  ~CKORUSocket();

  std::function<void(std::string_view bytes)> onReceive;
  // Success: connected.
  std::function<void(const Status& result)> onConnectDone;
  // Why the connection ended: the peer closed it (no errno), or a receive or send error.
  std::function<void(const Status& why)> onClosed;

  // A fresh stream socket of the family (a socket still open is closed first).
  Status Create(int family = AF_INET);
  // Success when connected at once or under way; EINVAL for an address that is not an IPv4
  // text or a port outside 1..65535.
  Status Connect(const std::string& address, int port);
  // The same for an address of the socket's family, as a name lookup gives it.
  Status ConnectTo(const SocketAddress& peer);
  // Success when sent or queued; ENOBUFS when the queue is full.
  Status Send(std::string_view bytes);
  void ShutDown();
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  bool IsConnecting() const { return state_ == State::kConnecting; }
  bool IsConnected() const { return state_ == State::kConnected; }
  size_t Queued() const { return queue_.Queued(); }
  // Reads taken each time the socket turns readable, while each fills the buffer (default 1:
  // one read per notification). A loop that wakes only now and then takes more.
  void SetReadsPerWake(int reads) { readsPerWake_ = std::max(1, reads); }

 private:
  enum class State { kClosed, kCreated, kConnecting, kConnected };
  int readsPerWake_ = 1;
  void OnReadable();
  void OnWritable();
  void ConnectFinished();
  Status ConnectTo(const sockaddr* peer, socklen_t length);
  int Flush();  // sends queued bytes; 0 or errno (kept inside: the queue speaks errno)
  void WatchWritable();
  void Unwatch(int& watch);

  EventLoop& loop_;
  int fd_ = -1;
  State state_ = State::kClosed;
  int readWatch_ = 0, writeWatch_ = 0;
  WriteQueue queue_;
};

}  // namespace koru
