/*
 * Runs a listener thread that reads an open serial device and hands its bytes on as time-stamped
 * records cut by a FrameCutter. Open adds a pipe and an eventfd to the base port: a byte on the
 * pipe makes the thread return, and the eventfd makes it look at Backlogged() again. The thread
 * batches records per read and passes each batch to OnRecords. On a hang-up or read error it
 * stores the error in listenerError_, calls OnDeviceLost and exits. StartListener requires a
 * successful Open, and Close stops the listener before closing its descriptors.
 */
#include "serial_ex.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#include "frame_cutter.h"
#include "poll_event_loop.h"
#include "trace.h"

namespace koru {

namespace {
// Bytes taken per read(): large enough that a fast line costs few system calls.
constexpr size_t kReadSize = 16384;
}  // namespace

CSerialEx::~CSerialEx() {
  if (IsOpen()) {
    Trace("CSerialEx::~CSerialEx - Serial port not closed\n");
    (void)CSerialEx::Close();
  }
}

Status CSerialEx::Open(const std::string& device, size_t inQueue, size_t outQueue) {
  if (Status opened = CSerial::Open(device, inQueue, outQueue); !opened) return opened;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    (void)CSerial::Close();
    Trace("CSerialEx::Open - Unable to create event\n");
    return SetError(error);
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    (void)CSerial::Close();
    Trace("CSerialEx::Open - Unable to create event\n");
    return SetError(error);
  }
  stopRead_ = fds[0];
  stopWrite_ = fds[1];
  wake_ = wake;
  return SetError(0);
}

Status CSerialEx::Close() {
  (void)StopListener();
  // The listener is joined before its descriptors are closed, since the thread polls them.
  for (int* fd : {&stopRead_, &stopWrite_, &wake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  return CSerial::Close();
}

Status CSerialEx::StartListener() {
  if (IsListening()) return SetError(0);
  if (!IsOpen() || stopRead_ < 0) return SetError(kErrorNotOpen);
  listenerError_ = 0;
  try {
    // The thread gets copies of the three descriptors, fixed for its lifetime.
    thread_ = std::thread(&CSerialEx::ThreadProc, this, Descriptor(), stopRead_, wake_);
  } catch (const std::system_error& e) {
    Trace("CSerialEx::StartListener - Unable to start COMM watcher thread\n");
    return SetError(e.code().value());
  }
  return SetError(0);
}

Status CSerialEx::StopListener() {
  if (!IsListening()) return SetError(0);
  char one = 1;
  while (::write(stopWrite_, &one, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  char drain[16];
  // Draining the leftover stop byte keeps a later listener from returning at its first poll().
  while (::read(stopRead_, drain, sizeof drain) > 0) {
  }
  return SetError(0);
}

// Adding 1 to the eventfd counter makes the listener's poll() return, so it looks at Backlogged()
// again.
void CSerialEx::WakeListener() {
  if (wake_ < 0) return;
  uint64_t one = 1;
  while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void CSerialEx::ThreadProc(int device, int stop, int wake) {
  std::vector<SerialDataRecord> batch;
  FrameCutter cutter(*settings_, [&batch](std::string bytes) {
    batch.push_back(SerialDataRecord{std::move(bytes), SystemClock().Now()});
  });
  auto handOver = [&] {
    if (batch.empty()) return;
    OnRecords(std::move(batch));
    batch.clear();
  };
  std::string buffer(kReadSize, '\0');
  for (;;) {
    // While the receiver is behind, the device is not even looked at: its bytes stay in the
    // kernel, whose buffer and flow control then hold the device back.
    const bool held = Backlogged();
    // poll() ignores an entry whose descriptor is -1, so a held device raises no events and is not
    // read.
    pollfd p[3] = {{held ? -1 : device, POLLIN, 0}, {stop, POLLIN, 0}, {wake, POLLIN, 0}};
    int r = poll(p, 3, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      listenerError_ = errno;
      Trace("CSerial::WaitEvent - Unable to wait for COM event\n");
      return;
    }
    // The stop request wins over any data that is ready at the same time.
    if (p[1].revents != 0) return;
    if (p[2].revents != 0) {
      uint64_t count;
      // Reading the eventfd sets its counter back to 0, so the wake-up does not fire again.
      while (::read(wake, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (held) continue;

    const short events = p[0].revents;
    bool gone = (events & POLLNVAL) != 0;
    long error = gone ? long(EBADF) : 0;
    if (!gone && (events & (POLLIN | POLLHUP | POLLERR))) {
      bool gotData = false;
      for (;;) {
        ssize_t n = ::read(device, buffer.data(), buffer.size());
        if (n > 0) {
          gotData = true;
          cutter.Feed(std::string_view(buffer.data(), size_t(n)));
          // Handing over after each read keeps Backlogged() current for the check below.
          handOver();
          if (Backlogged()) break;  // the rest waits in the kernel
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          // A hang-up with nothing left to read would wake poll() forever.
          if (!gotData && (events & (POLLHUP | POLLERR))) {
            gone = true;
            error = EIO;
          }
          // Flushes whatever the cutter still holds once the kernel has no more bytes.
          cutter.EndOfRead();
          break;
        }
        gone = true;  // with VMIN 1, 0 bytes means the device hung up
        error = (n == 0) ? EIO : errno;
        cutter.EndOfRead();
        break;
      }
      handOver();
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
