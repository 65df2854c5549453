#pragma once
// CSerialEx: a CSerial with its listener thread, the SerialListener. The thread waits with
// poll() on the device, a stop descriptor and a wake descriptor, reads what arrived, cuts it
// with FrameCutter and hands the records over in batches through OnRecords: everything cut
// since the last hand-over, at least once per read pass. While the receiver reports a
// backlog, the thread stops reading; the kernel's buffer and the line's flow control then
// hold the device back until WakeListener. When the device goes away (hang-up, error, a
// read that fails) it hands over what chunk mode still holds, calls OnDeviceLost and ends.
//
// The thread touches nothing of the port but the descriptors (fixed while it runs) and the
// listener settings (atomics); the UI thread opens, writes and closes.
#include <string>
#include <thread>
#include <vector>

#include "ports.h"
#include "serial.h"
#include "serial_record.h"

namespace koru {

class CSerialEx : public CSerial {
 public:
  ~CSerialEx() override;

  Status Open(const std::string& device, size_t inQueue = 0, size_t outQueue = 0) override;
  Status Close() override;

  Status StartListener();
  // Signals the listener to stop and waits for it to end; it hands over its last batch.
  Status StopListener();
  bool IsListening() const { return thread_.joinable(); }
  // Makes a listener held by a backlog look again (any thread, while the port is open).
  void WakeListener();

  // FrameMode, ParenthesisFrames and ReadChunkLength: the port's own until the owner shares
  // its settings (before StartListener).
  void SetListenerSettings(ListenerSettings* settings) { settings_ = settings ? settings : &own_; }
  ListenerSettings& Settings() { return *settings_; }

  // The error the listener ended with (valid once it has been stopped or has ended).
  long ListenerError() const { return listenerError_; }

 protected:
  // All three run on the listener thread.
  virtual void OnRecords(std::vector<SerialDataRecord>&& batch) = 0;
  virtual void OnDeviceLost(long error) = 0;
  // True while the receiver holds more than it wants waiting: the listener stops reading.
  virtual bool Backlogged() { return false; }

 private:
  void ThreadProc(int device, int stop, int wake);

  std::thread thread_;
  int stopRead_ = -1, stopWrite_ = -1;
  int wake_ = -1;
  ListenerSettings own_;
  ListenerSettings* settings_ = &own_;
  long listenerError_ = 0;
};

}  // namespace koru
