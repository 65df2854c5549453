#include "serial_ex.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <system_error>

#include "frame_cutter.h"
#include "poll_event_loop.h"
#include "trace.h"

namespace koru {

CSerialEx::~CSerialEx() {
  if (IsOpen()) {
    Trace("CSerialEx::~CSerialEx - Serial port not closed\n");
    CSerialEx::Close();
  }
}

long CSerialEx::Open(const std::string& device, size_t inQueue, size_t outQueue) {
  long error = CSerial::Open(device, inQueue, outQueue);
  if (error != 0) return error;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = errno;
    CSerial::Close();
    Trace("CSerialEx::Open - Unable to create event\n");
    return SetError(error);
  }
  stopRead_ = fds[0];
  stopWrite_ = fds[1];
  return SetError(0);
}

long CSerialEx::Close() {
  StopListener();
  if (stopRead_ >= 0) ::close(stopRead_);
  if (stopWrite_ >= 0) ::close(stopWrite_);
  stopRead_ = stopWrite_ = -1;
  return CSerial::Close();
}

long CSerialEx::StartListener() {
  if (IsListening()) return SetError(0);
  if (!IsOpen() || stopRead_ < 0) return SetError(kErrorNotOpen);
  listenerError_ = 0;
  try {
    thread_ = std::thread(&CSerialEx::ThreadProc, this, Descriptor(), stopRead_);
  } catch (const std::system_error& e) {
    Trace("CSerialEx::StartListener - Unable to start COMM watcher thread\n");
    return SetError(e.code().value());
  }
  return SetError(0);
}

long CSerialEx::StopListener() {
  if (!IsListening()) return SetError(0);
  char one = 1;
  while (::write(stopWrite_, &one, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  char drain[16];
  while (::read(stopRead_, drain, sizeof drain) > 0) {
  }
  return SetError(0);
}

void CSerialEx::ThreadProc(int device, int stop) {
  FrameCutter cutter(*settings_, [this](std::string text, std::string bytes) {
    OnRecord(SerialDataRecord{std::move(text), SystemClock().Now(), std::move(bytes)});
  });
  char buffer[512];
  for (;;) {
    pollfd p[2] = {{device, POLLIN, 0}, {stop, POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      listenerError_ = errno;
      Trace("CSerial::WaitEvent - Unable to wait for COM event\n");
      return;
    }
    if (p[1].revents != 0) return;

    const short events = p[0].revents;
    bool gone = (events & POLLNVAL) != 0;
    long error = gone ? long(EBADF) : 0;
    if (!gone && (events & (POLLIN | POLLHUP | POLLERR))) {
      bool gotData = false;
      for (;;) {
        ssize_t n = ::read(device, buffer, sizeof buffer);
        if (n > 0) {
          gotData = true;
          cutter.Feed(std::string_view(buffer, size_t(n)));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          // A hang-up with nothing left to read would wake poll() forever.
          if (!gotData && (events & (POLLHUP | POLLERR))) {
            gone = true;
            error = EIO;
          }
          break;
        }
        gone = true;  // with VMIN 1, 0 bytes means the device hung up
        error = (n == 0) ? EIO : errno;
        break;
      }
      cutter.EndOfRead();
    }
    if (gone) {
      listenerError_ = error;
      Trace("CSerialEx::ThreadProc - Device went away\n");
      OnDeviceLost(error);
      return;
    }
  }
}

}  // namespace koru
