#pragma once
// CSerialWnd: a CSerialEx that delivers the listener's records to a receiver on the UI
// thread, through EventLoop::Post. CSerialMFC is the type the session embeds; it adds
// nothing.
//
// Records wait in the destination until the UI thread takes them: one post is outstanding
// at most, and it delivers everything that waits at the time it runs. While more than
// kBacklogBytes wait, the listener stops reading (see CSerialEx); taking them wakes it.
// Close stops the listener and delivers, on the calling thread, what it had read. A
// device-lost notice comes only while the port stays open, so a stale one never closes a
// port that was opened again; records of a port that died or was opened again are dropped.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ports.h"
#include "serial_ex.h"

namespace koru {

class SerialReceiver {
 public:
  virtual ~SerialReceiver() = default;
  // The records cut since the last delivery, in order; the receiver may take them.
  virtual void OnSerialRecords(std::vector<SerialDataRecord>& records) = 0;
  virtual void OnSerialLost(long error) = 0;
};

class CSerialWnd : public CSerialEx {
 public:
  static constexpr size_t kBacklogBytes = 4 << 20;

  ~CSerialWnd() override;

  using CSerialEx::Open;
  // CSerialEx::Open, then the destination, then the listener; the port is closed again when
  // the listener cannot start.
  Status Open(const std::string& device, EventLoop& loop, SerialReceiver& receiver,
            size_t inQueue = 0, size_t outQueue = 0);
  Status Close() override;
  // What waits for the UI thread, in bytes of memory (any thread).
  size_t WaitingBytes() const;

 protected:
  void OnRecords(std::vector<SerialDataRecord>&& batch) override;
  void OnDeviceLost(long error) override;
  bool Backlogged() override;

 private:
  struct Destination {
    EventLoop* loop = nullptr;
    SerialReceiver* receiver = nullptr;
    CSerialWnd* port = nullptr;         // valid while portAlive
    std::atomic<bool> accepting{true};  // cleared by Close, read by the listener
    bool portAlive = true;              // UI thread only
    std::mutex mutex;                   // guards the three below
    std::vector<SerialDataRecord> waiting;
    size_t waitingBytes = 0;
    bool posted = false;
  };
  static void Deliver(const std::shared_ptr<Destination>& dest);
  std::shared_ptr<Destination> destination_;
};

using CSerialMFC = CSerialWnd;

}  // namespace koru
