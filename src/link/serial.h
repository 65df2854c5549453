#pragma once
// CSerial: one serial device over POSIX termios. The device is opened exclusively (TIOCEXCL
// against other openers plus an advisory lock, which also holds against privileged
// processes; on a pseudo-terminal the lock alone, as TIOCEXCL would outlive a killed holder
// there), non-blocking, without becoming the controlling terminal, in raw mode.
//
// Every operation returns a Status whose Error() is the errno value of a failure, and keeps that
// value as the last error; the four kinds the callers tell apart are named below. Diagnostics
// go to koru::Trace, never to the operator.
#include <cerrno>
#include <cstddef>
#include <string>

#include "status.h"

namespace koru {

class CSerial {
 public:
  static constexpr int kErrorNotOpen = EBADF;
  static constexpr int kErrorAlreadyOpen = EALREADY;
  static constexpr int kErrorTimeout = ETIMEDOUT;
  static constexpr int kErrorBadArgument = EINVAL;

  enum EParity { EParNone = 0, EParOdd = 1, EParEven = 2 };
  // POSIX lines have no 1.5 stop bits: EStop1_5 sets two and says so in the trace.
  enum EStopBits { EStop1 = 0, EStop1_5 = 1, EStop2 = 2 };
  enum EHandshake { EHandshakeOff = 0, EHandshakeHardware = 1, EHandshakeSoftware = 2 };
  enum EReadTimeout { EReadTimeoutNonblocking = 0, EReadTimeoutBlocking = 1 };

  // Event bits of SetMask / WaitEvent. The first three keep the values of the classic
  // serial API; a hang-up (the device went away) is always reported.
  static constexpr unsigned kEventRecv = 0x0001;
  static constexpr unsigned kEventBreak = 0x0040;
  static constexpr unsigned kEventError = 0x0080;
  static constexpr unsigned kEventHangup = 0x10000;

  CSerial() = default;
  CSerial(const CSerial&) = delete;
  CSerial& operator=(const CSerial&) = delete;
  virtual ~CSerial();

  // Queue sizes are accepted for compatibility (0 = leave the driver's, else at least 16);
  // the POSIX driver keeps its own.
  virtual Status Open(const std::string& device, size_t inQueue = 0, size_t outQueue = 0);
  virtual Status Close();

  static constexpr int kMaxBaudrate = 16000000;

  // Speed in baud (any speed from 1 to kMaxBaudrate: those without a termios constant go
  // through the custom-speed interface), data bits 5-8, parity EParity, stop bits EStopBits.
  // Parity checking of the input is on exactly when a parity is set, and a byte received
  // with a parity or framing error is then discarded. The driver may quietly keep other
  // values (a pseudo-terminal has no parity): the Get... queries tell what took.
  virtual Status Setup(int baudrate = 9600, int dataBits = 8, int parity = EParNone,
                     int stopBits = EStop1);
  virtual Status SetMask(unsigned mask);
  // Waits for an event of the mask (or a hang-up); timeoutMs < 0 waits without limit.
  virtual Status WaitEvent(int timeoutMs = -1);
  virtual Status SetupHandshaking(int mode);
  virtual Status SetupReadTimeouts(int mode);

  virtual int GetBaudrate();
  virtual int GetDataBits();
  virtual int GetParity();
  virtual int GetStopBits();
  virtual int GetHandshaking();
  virtual unsigned GetEventMask();
  // The bits of the last WaitEvent, then cleared.
  unsigned GetEventType();

  // Writes all bytes, waiting for the driver to take them at most timeoutMs (< 0: no limit).
  // On a time-out the bytes not yet taken are abandoned; *written tells how many went.
  virtual Status Write(const char* text, size_t* written = nullptr, int timeoutMs = -1);
  virtual Status Write(const void* data, size_t length, size_t* written = nullptr,
                     int timeoutMs = -1);
  // Non-blocking mode: what has arrived, at most length bytes. Blocking mode: waits for
  // length bytes at most timeoutMs.
  virtual Status Read(void* buffer, size_t length, size_t* read = nullptr, int timeoutMs = -1);

  Status RaiseDtr();
  Status RaiseRts();

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  long GetLastError() const { return lastError_; }

 protected:
  Status SetError(long error) {
    lastError_ = error;
    return error ? Status::FromErrno(int(error)) : Status();
  }

 private:
  Status ModemLines(int request, int bits);

  long lastError_ = 0;
  int fd_ = -1;
  bool exclusive_ = false;  // TIOCEXCL set by this open
  unsigned event_ = 0;
  unsigned eventMask_ = 0;
  int readMode_ = EReadTimeoutNonblocking;
};

// The termios speed constant of a speed in baud; false when the speed has none.
bool SerialSpeedConstant(int baudrate, unsigned* speed);
// The line's speed in baud through the custom-speed interface: 0 or errno; 0 when unknown.
int SetLineSpeed(int fd, int baud);
int GetLineSpeed(int fd);

}  // namespace koru
