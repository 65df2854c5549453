#pragma once
// CSerialEx: a CSerial with its listener thread, the SerialListener. The thread waits with
// poll() on the device and on a stop descriptor, reads what arrived, cuts it with
// FrameCutter and hands each record to OnRecord. When the device goes away (hang-up, error,
// a read that fails) it hands over what chunk mode still holds, calls OnDeviceLost and ends.
//
// The thread touches nothing of the port but the descriptor (fixed while it runs) and the
// listener settings (atomics); the UI thread opens, writes and closes.
#include <string>
#include <thread>

#include "ports.h"
#include "serial.h"
#include "session.h"

namespace koru {

// A piece of received data, made by the listener and owned by whoever it is handed to.
struct SerialDataRecord {
  std::string text;     // the received characters
  LocalDateTime time;   // local time when the record was completed
  std::string bytes;    // the received bytes (at most 256); the count is its size
};

class CSerialEx : public CSerial {
 public:
  ~CSerialEx() override;

  long Open(const std::string& device, size_t inQueue = 0, size_t outQueue = 0) override;
  long Close() override;

  long StartListener();
  // Signals the listener to stop and waits for it to end.
  long StopListener();
  bool IsListening() const { return thread_.joinable(); }

  // FrameMode, ParenthesisFrames and ReadChunkLength: the port's own until the owner shares
  // its settings (before StartListener).
  void SetListenerSettings(ListenerSettings* settings) { settings_ = settings ? settings : &own_; }
  ListenerSettings& Settings() { return *settings_; }

  // The error the listener ended with (valid once it has been stopped or has ended).
  long ListenerError() const { return listenerError_; }

 protected:
  // Both run on the listener thread.
  virtual void OnRecord(SerialDataRecord record) = 0;
  virtual void OnDeviceLost(long error) = 0;

 private:
  void ThreadProc(int device, int stop);

  std::thread thread_;
  int stopRead_ = -1, stopWrite_ = -1;
  ListenerSettings own_;
  ListenerSettings* settings_ = &own_;
  long listenerError_ = 0;
};


}  // namespace koru
