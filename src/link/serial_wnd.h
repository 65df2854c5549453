#pragma once
// CSerialWnd: a CSerialEx that delivers the listener's records to a receiver on the UI
// thread, through EventLoop::Post. CSerialMFC is the type the session embeds; it adds
// nothing.
//
// Close makes the destination invalid before it stops the listener: a record completed
// while closing is freed, not delivered. Records already posted still reach the receiver
// unless the port object died or was opened again meanwhile; a device-lost notice only
// while the port stays open, so a stale one never closes a port that was opened again.
#include <atomic>
#include <memory>

#include "ports.h"
#include "serial_ex.h"

namespace koru {

class SerialReceiver {
 public:
  virtual ~SerialReceiver() = default;
  virtual void OnSerialData(const SerialDataRecord& record) = 0;
  virtual void OnSerialLost(long error) = 0;
};

class CSerialWnd : public CSerialEx {
 public:
  ~CSerialWnd() override;

  using CSerialEx::Open;
  // CSerialEx::Open, then the destination, then the listener; the port is closed again when
  // the listener cannot start.
  long Open(const std::string& device, EventLoop& loop, SerialReceiver& receiver,
            size_t inQueue = 0, size_t outQueue = 0);
  long Close() override;

 protected:
  void OnRecord(SerialDataRecord record) override;
  void OnDeviceLost(long error) override;

 private:
  struct Destination {
    EventLoop* loop = nullptr;
    SerialReceiver* receiver = nullptr;
    std::atomic<bool> accepting{true};  // cleared by Close, read by the listener
    bool portAlive = true;              // UI thread only
  };
  std::shared_ptr<Destination> destination_;
};

using CSerialMFC = CSerialWnd;

}  // namespace koru
