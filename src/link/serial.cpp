#include "serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "text.h"
#include "trace.h"

namespace koru {

namespace {

struct SpeedEntry {
  int baud;
  speed_t constant;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until the deadline; -1 for none.
int RemainingMs(bool bounded, SteadyClock::time_point deadline) {
  if (!bounded) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() < 0 ? 0 : int(left.count());
}

// The slave side of a Unix 98 pseudo-terminal (/dev/pts/N, or a link to one).
bool IsPseudoTerminal(int fd) {
  constexpr unsigned kPtySlaveMajor = 136, kPtySlaveMajors = 8;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= kPtySlaveMajor &&
         major(st.st_rdev) < kPtySlaveMajor + kPtySlaveMajors;
}

}  // namespace

bool SerialSpeedConstant(int baudrate, unsigned* speed) {
  for (const auto& e : kSpeeds) {
    if (e.baud == baudrate) {
      *speed = e.constant;
      return true;
    }
  }
  return false;
}

CSerial::~CSerial() {
  if (IsOpen()) {
    Trace("CSerial::~CSerial - Serial port not closed\n");
    (void)CSerial::Close();
  }
}

Status CSerial::Open(const std::string& device, size_t inQueue, size_t outQueue) {
  if (IsOpen()) {
    Trace("CSerial::Open - Port already opened\n");
    return SetError(kErrorAlreadyOpen);
  }
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    long error = errno;
    Trace("CSerial::Open - Unable to open port\n");
    return SetError(error);
  }
  // TIOCEXCL keeps out later openers but not privileged ones; the lock keeps out every
  // process (and every other open in this one) that opens the port through this class.
  // On a pseudo-terminal TIOCEXCL outlives its holder: the slave's terminal lives as long as
  // the master, so a holder killed before it could clear the flag would keep every later
  // unprivileged open out until the master closes. There the lock alone, which the kernel
  // drops with its holder's last descriptor, keeps the device ours.
  long error = 0;
  const bool exclusive = !IsPseudoTerminal(fd);
  if (!isatty(fd)) {
    error = ENOTTY;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = (errno == EWOULDBLOCK) ? EBUSY : errno;
  } else if (exclusive && ioctl(fd, TIOCEXCL) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    Trace("CSerial::Open - Unable to open port\n");
    return SetError(error);
  }
  if ((inQueue || outQueue) && (inQueue < 16 || outQueue < 16)) {
    if (exclusive) ioctl(fd, TIOCNXCL);
    ::close(fd);
    Trace("CSerial::Open - Unable to setup the COM-port\n");
    return SetError(kErrorBadArgument);
  }
  fd_ = fd;
  exclusive_ = exclusive;
  event_ = 0;

  (void)SetMask(kEventRecv | kEventBreak | kEventError);  // cannot fail on an open port
  (void)SetupReadTimeouts(EReadTimeoutNonblocking);

  // Raw line: no echo, no line editing, no translation, receiver on, modem status ignored.
  // VMIN 1 makes an empty non-blocking read fail with EAGAIN, so that a read of 0 bytes
  // only ever means the device hung up.
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    Trace("CSerial::Open - Unable to obtain default communication configuration.\n");
  } else {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &t) != 0)
      Trace("CSerial::Open - Unable to set default communication configuration.\n");
  }
  return SetError(0);
}

Status CSerial::Close() {
  if (!IsOpen()) {
    Trace("CSerial::Close - Method called when device is not open\n");
    return SetError(0);
  }
  if (exclusive_) ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also releases the lock
  fd_ = -1;
  event_ = 0;
  return SetError(0);
}

Status CSerial::Setup(int baudrate, int dataBits, int parity, int stopBits) {
  if (!IsOpen()) {
    Trace("CSerial::Setup - Device is not opened\n");
    return SetError(kErrorNotOpen);
  }
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    long error = errno;
    Trace("CSerial::Setup - Unable to obtain DCB information\n");
    return SetError(error);
  }
  unsigned speed = 0;
  const bool standardSpeed = SerialSpeedConstant(baudrate, &speed);
  tcflag_t size = 0;
  switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: break;
  }
  bool valid = baudrate > 0 && baudrate <= kMaxBaudrate && size != 0 &&
               (parity == EParNone || parity == EParOdd || parity == EParEven) &&
               (stopBits == EStop1 || stopBits == EStop1_5 || stopBits == EStop2);
  if (!valid) {
    Trace("CSerial::Setup - Unable to set DCB information\n");
    return SetError(kErrorBadArgument);
  }
  if (standardSpeed) {
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  }
  t.c_cflag = (t.c_cflag & ~CSIZE) | size;
  t.c_cflag &= ~(PARENB | PARODD);
  t.c_iflag &= ~(INPCK | IGNPAR | PARMRK);
  if (parity != EParNone) {
    t.c_cflag |= PARENB;
    if (parity == EParOdd) t.c_cflag |= PARODD;
    // A byte received with a parity or framing error is discarded, never read as data.
    t.c_iflag |= INPCK | IGNPAR;
  }
  if (stopBits == EStop1) {
    t.c_cflag &= ~CSTOPB;
  } else {
    if (stopBits == EStop1_5) Trace("CSerial::Setup - 1.5 stop bits not available, using 2\n");
    t.c_cflag |= CSTOPB;
  }
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    long error = errno;
    Trace("CSerial::Setup - Unable to set DCB information\n");
    return SetError(error);
  }
  // A speed without a termios constant goes through the kernel's custom-speed interface.
  if (!standardSpeed) {
    if (long error = SetLineSpeed(fd_, baudrate); error != 0) {
      Trace("CSerial::Setup - Unable to set DCB information\n");
      return SetError(error);
    }
  }
  return SetError(0);
}

Status CSerial::SetMask(unsigned mask) {
  if (!IsOpen()) {
    Trace("CSerial::SetMask - Device is not opened\n");
    return SetError(kErrorNotOpen);
  }
  eventMask_ = mask;
  return SetError(0);
}

Status CSerial::WaitEvent(int timeoutMs) {
  if (!IsOpen()) {
    Trace("CSerial::WaitEvent - Device is not opened\n");
    return SetError(kErrorNotOpen);
  }
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      long error = errno;
      Trace("CSerial::WaitEvent - Unable to wait for COM event\n");
      return SetError(error);
    }
    if (r == 0) {
      Trace("CSerial::WaitEvent - Unable to wait until COM event has arrived\n");
      return SetError(kErrorTimeout);
    }
    break;
  }
  event_ = 0;
  if (p.revents & POLLIN) event_ |= kEventRecv;
  if (p.revents & POLLERR) event_ |= kEventError;
  if (p.revents & (POLLHUP | POLLNVAL)) event_ |= kEventHangup;
  return SetError(0);
}

unsigned CSerial::GetEventType() {
  unsigned shown = event_ & (eventMask_ | kEventHangup);
  if (event_ != 0 && shown == 0)
    Trace(Format("CSerial::GetEventType - Event %08Xh not within mask %08Xh.\n", event_, eventMask_));
  event_ = 0;
  return shown;
}

Status CSerial::SetupHandshaking(int mode) {
  if (mode != EHandshakeOff && mode != EHandshakeHardware && mode != EHandshakeSoftware)
    return SetError(kErrorBadArgument);
  if (!IsOpen()) {
    Trace("CSerial::SetupHandshaking - Device is not opened\n");
    return SetError(kErrorNotOpen);
  }
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    long error = errno;
    Trace("CSerial::SetupHandshaking - Unable to obtain DCB information\n");
    return SetError(error);
  }
  t.c_cflag &= ~CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (mode == EHandshakeHardware) {
    t.c_cflag |= CRTSCTS;
  } else if (mode == EHandshakeSoftware) {
    t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
  }
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    long error = errno;
    Trace("CSerial::SetupHandshaking - Unable to set DCB information\n");
    return SetError(error);
  }
  // Without hardware handshake DTR and RTS are inactive until the caller raises them; with
  // it the driver drives RTS and DTR stays active. Lines a device lacks (pseudo-terminals)
  // are left alone.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd_, mode == EHandshakeHardware ? TIOCMBIS : TIOCMBIC, &lines);
  return SetError(0);
}

Status CSerial::SetupReadTimeouts(int mode) {
  if (mode != EReadTimeoutNonblocking && mode != EReadTimeoutBlocking)
    return SetError(kErrorBadArgument);
  if (!IsOpen()) {
    Trace("CSerial::SetupReadTimeouts - Device is not opened\n");
    return SetError(kErrorNotOpen);
  }
  // The descriptor stays non-blocking; Read waits with poll() in blocking mode.
  readMode_ = mode;
  return SetError(0);
}

int CSerial::GetBaudrate() { return IsOpen() ? GetLineSpeed(fd_) : 0; }

int CSerial::GetDataBits() {
  termios t{};
  if (!IsOpen() || tcgetattr(fd_, &t) != 0) return 0;
  switch (t.c_cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

int CSerial::GetParity() {
  termios t{};
  if (!IsOpen() || tcgetattr(fd_, &t) != 0 || !(t.c_cflag & PARENB)) return EParNone;
  return (t.c_cflag & PARODD) ? EParOdd : EParEven;
}

int CSerial::GetStopBits() {
  termios t{};
  if (!IsOpen() || tcgetattr(fd_, &t) != 0) return EStop1;
  return (t.c_cflag & CSTOPB) ? EStop2 : EStop1;
}

int CSerial::GetHandshaking() {
  termios t{};
  if (!IsOpen() || tcgetattr(fd_, &t) != 0) return EHandshakeOff;
  if (t.c_cflag & CRTSCTS) return EHandshakeHardware;
  if (t.c_iflag & (IXON | IXOFF)) return EHandshakeSoftware;
  return EHandshakeOff;
}

unsigned CSerial::GetEventMask() { return eventMask_; }

Status CSerial::Write(const char* text, size_t* written, int timeoutMs) {
  return Write(text, text ? std::strlen(text) : 0, written, timeoutMs);
}

Status CSerial::Write(const void* data, size_t length, size_t* written, int timeoutMs) {
  if (written) *written = 0;
  if (!IsOpen()) {
    Trace("CSerial::Write - Device is not opened\n");
    return SetError(kErrorNotOpen);
  }
  const bool bounded = timeoutMs >= 0;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  long error = 0;
  while (done < length) {
    ssize_t n = ::write(fd_, bytes + done, length - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The driver's queue is full (a slow line, or the peer holds the handshake).
      int left = RemainingMs(bounded, deadline);
      pollfd p{fd_, POLLOUT, 0};
      int r = left == 0 ? 0 : poll(&p, 1, left);
      if (r == 0) {
        Trace("CSerial::Write - Unable to wait until data has been sent\n");
        error = kErrorTimeout;
        break;
      }
      continue;  // writable, or an error that the next write reports
    }
    error = (n == 0) ? EIO : errno;
    Trace("CSerial::Write - Unable to write the data\n");
    break;
  }
  if (written) *written = done;
  return SetError(error);
}

Status CSerial::Read(void* buffer, size_t length, size_t* read, int timeoutMs) {
  if (read) *read = 0;
  if (!IsOpen()) {
    Trace("CSerial::Read - Device is not opened\n");
    return SetError(kErrorNotOpen);
  }
  const bool blocking = readMode_ == EReadTimeoutBlocking;
  const bool bounded = timeoutMs >= 0;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  char* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  long error = 0;
  while (done < length) {
    ssize_t n = ::read(fd_, bytes + done, length - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!blocking) break;
      int left = RemainingMs(bounded, deadline);
      pollfd p{fd_, POLLIN, 0};
      int r = left == 0 ? 0 : poll(&p, 1, left);
      if (r == 0) {
        Trace("CSerial::Read - Unable to wait until data has been read\n");
        error = kErrorTimeout;
        break;
      }
      continue;
    }
    error = (n == 0) ? EIO : errno;  // 0 bytes: the device hung up
    Trace("CSerial::Read - Unable to read the data\n");
    break;
  }
  if (read) *read = done;
  return SetError(error);
}

Status CSerial::ModemLines(int request, int bits) {
  if (!IsOpen()) return SetError(kErrorNotOpen);
  if (ioctl(fd_, request, &bits) != 0) return SetError(errno);
  return SetError(0);
}

Status CSerial::RaiseDtr() { return ModemLines(TIOCMBIS, TIOCM_DTR); }
Status CSerial::RaiseRts() { return ModemLines(TIOCMBIS, TIOCM_RTS); }

}  // namespace koru
