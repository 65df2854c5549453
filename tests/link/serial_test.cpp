// The serial port family on pseudo-terminals: the test plays the device on the master.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "poll_event_loop.h"
#include "pty_pair.h"
#include "serial_wnd.h"

namespace koru {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

// Serves as both the uid and the gid that a root test process gives up to, and as the owner given
// to the pty so those children can open it.
constexpr uid_t kNobody = 65534;

// ---- CSerial

class LinkSerialPort : public ::testing::Test {
 protected:
  // Every test needs the pty pair.
  void SetUp() override { ASSERT_TRUE(pty.Ok()); }
  PtyPair pty;
  CSerial port;
};

// The master side reports the terminal settings the port applied: no canonical mode, echo,
// signals, CR mapping, XON or output processing.
TEST_F(LinkSerialPort, OpensRawAndNonBlocking) {
  ASSERT_EQ(port.Open(pty.Path()).Error(), 0);
  EXPECT_EQ(port.GetLastError(), 0);
  int flags = fcntl(port.Descriptor(), F_GETFL);
  EXPECT_TRUE(flags & O_NONBLOCK);
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Master(), &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_EQ(port.GetEventMask(), CSerial::kEventRecv | CSerial::kEventBreak | CSerial::kEventError);
  EXPECT_EQ(port.Close().Error(), 0);
  EXPECT_FALSE(port.IsOpen());
}

// A second Open on the same object gives kErrorAlreadyOpen; another CSerial in the same process
// gets EBUSY.
TEST_F(LinkSerialPort, SecondOpenFails) {
  ASSERT_EQ(port.Open(pty.Path()).Error(), 0);
  EXPECT_EQ(port.Open(pty.Path()).Error(), CSerial::kErrorAlreadyOpen);
  EXPECT_EQ(port.GetLastError(), CSerial::kErrorAlreadyOpen);

  CSerial other;
  EXPECT_EQ(other.Open(pty.Path()).Error(), EBUSY);
  EXPECT_FALSE(other.IsOpen());

  // Another process is kept out too, even a privileged one.
  pid_t child = fork();
  // The child reports by exit status: 0 if its Open met EBUSY, 1 otherwise.
  ASSERT_GE(child, 0);
  if (child == 0) {
    CSerial inChild;
    _exit(inChild.Open(pty.Path()).Error() == EBUSY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  (void)port.Close();
  // Once the first port closes, the other one can open.
  EXPECT_EQ(other.Open(pty.Path()).Error(), 0);
}

// Runs `body` in a child process, as an unprivileged user when this one is root (whose
// privilege passes a terminal's exclusive flag); its result is the child's exit status.
template <typename Body>
pid_t InUnprivilegedChild(Body body) {
  // Groups, then gid, then uid are dropped in that order, because after setuid a root-only call
  // like setgid would fail. Any failure exits with 255, and the body's return becomes the exit
  // status.
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(255);
    _exit(body());
  }
  return child;
}

// Returns -1 if waitpid fails, the exit code for a normal exit, and 128 plus the signal number for
// a killed child.
int ExitStatus(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program killed while it held the device leaves no lock behind; a live one's still holds.
TEST_F(LinkSerialPort, TheLockOfAKilledHolderIsTakenOverAndALiveHoldersIsNot) {
  // Lets the unprivileged children open the pty.
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(pty.Path().c_str(), kNobody, kNobody), 0);
  }
  // Each round, the holder sends its Open result as one byte through the pipe. The parent thus
  // knows the device is held before the next opener tries. A holder that opened waits in pause
  // until killed.
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "holder killed" : "holder alive");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = pty.Path();
    const pid_t holder = InUnprivilegedChild([&] {
      CSerial held;
      const int error = held.Open(path).Error();
      const char result = char(error);
      (void)!::write(ready[1], &result, 1);
      if (error == 0) ::pause();
      return error;
    });
    char opened = -1;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(opened, 0) << "the holder could not open the device";
    if (killed) {
      ASSERT_EQ(::kill(holder, SIGKILL), 0);
      ASSERT_EQ(ExitStatus(holder), 128 + SIGKILL);
    }
    const pid_t next = InUnprivilegedChild([&] { return CSerial().Open(path).Error(); });
    // The next opener gets the device after a killed holder, but EBUSY while the holder lives.
    EXPECT_EQ(ExitStatus(next), killed ? 0 : EBUSY);
    // The live holder is killed and reaped so no child outlives the round.
    if (!killed) {
      ::kill(holder, SIGKILL);
      ExitStatus(holder);
    }
  }
}

// The Status carries the errno and a reason text, and GetLastError keeps the same code. /dev/null
// opens but is no terminal, hence ENOTTY.
TEST_F(LinkSerialPort, OpenFailuresKeepTheError) {
  const Status missing = port.Open("/nonexistent/ttyKORU");
  EXPECT_EQ(missing.Error(), ENOENT);
  EXPECT_EQ(missing.Reason(), "no such file or directory");
  EXPECT_EQ(port.GetLastError(), ENOENT);
  EXPECT_EQ(port.Open("/dev/null").Error(), ENOTTY);  // not a serial device
  EXPECT_FALSE(port.IsOpen());
}

// Every operation on a closed port fails with kErrorNotOpen. Write also resets count from 7 to 0,
// while closing a closed port succeeds.
TEST_F(LinkSerialPort, OperationsOnAClosedPort) {
  size_t count = 7;
  char buffer[4];
  EXPECT_EQ(port.Setup(9600, 8, CSerial::EParNone, CSerial::EStop1).Error(), CSerial::kErrorNotOpen);
  EXPECT_EQ(port.SetupHandshaking(CSerial::EHandshakeOff).Error(), CSerial::kErrorNotOpen);
  EXPECT_EQ(port.Write("A", &count).Error(), CSerial::kErrorNotOpen);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(port.Read(buffer, sizeof buffer).Error(), CSerial::kErrorNotOpen);
  EXPECT_EQ(port.RaiseDtr().Error(), CSerial::kErrorNotOpen);
  EXPECT_EQ(port.WaitEvent(0).Error(), CSerial::kErrorNotOpen);
  EXPECT_EQ(port.GetLastError(), CSerial::kErrorNotOpen);
  EXPECT_EQ(port.Close().Error(), 0);
}

// The rejected values are a zero or negative speed, 9 data bits, parity 5, stop bits 3, handshake
// 3 and read timeout mode 2. A valid Setup then resets the last error to 0.
TEST_F(LinkSerialPort, BadArguments) {
  ASSERT_EQ(port.Open(pty.Path()).Error(), 0);
  EXPECT_EQ(port.Setup(0, 8, CSerial::EParNone, CSerial::EStop1).Error(), CSerial::kErrorBadArgument);
  EXPECT_EQ(port.Setup(-9600, 8, CSerial::EParNone, CSerial::EStop1).Error(), CSerial::kErrorBadArgument);
  EXPECT_EQ(port.Setup(9600, 9, CSerial::EParNone, CSerial::EStop1).Error(), CSerial::kErrorBadArgument);
  EXPECT_EQ(port.Setup(9600, 8, 5, CSerial::EStop1).Error(), CSerial::kErrorBadArgument);
  EXPECT_EQ(port.Setup(9600, 8, CSerial::EParNone, 3).Error(), CSerial::kErrorBadArgument);
  EXPECT_EQ(port.SetupHandshaking(3).Error(), CSerial::kErrorBadArgument);
  EXPECT_EQ(port.SetupReadTimeouts(2).Error(), CSerial::kErrorBadArgument);
  EXPECT_EQ(port.GetLastError(), CSerial::kErrorBadArgument);
  EXPECT_EQ(port.Setup(9600, 8, CSerial::EParNone, CSerial::EStop1).Error(), 0);
  EXPECT_EQ(port.GetLastError(), 0);
}

// GetBaudrate must return exactly the speed set, standard or not.
TEST_F(LinkSerialPort, AnySpeedRunsTheLine) {
  ASSERT_EQ(port.Open(pty.Path()).Error(), 0);
  // Standard speeds through their constants, others through the custom-speed interface.
  for (int speed : {9600, 115200, 250000, 12345, 1000000, 31250}) {
    EXPECT_EQ(port.Setup(speed, 8, CSerial::EParNone, CSerial::EStop1).Error(), 0) << speed;
    EXPECT_EQ(port.GetBaudrate(), speed);
  }
}

// Setting no parity again must clear both INPCK and IGNPAR.
TEST_F(LinkSerialPort, ParityDiscardsBadBytesInsteadOfReadingZero) {
  ASSERT_EQ(port.Open(pty.Path()).Error(), 0);
  ASSERT_EQ(port.Setup(9600, 8, CSerial::EParEven, CSerial::EStop1).Error(), 0);
  termios t{};
  ASSERT_EQ(tcgetattr(port.Descriptor(), &t), 0);
  EXPECT_TRUE(t.c_iflag & INPCK);
  EXPECT_TRUE(t.c_iflag & IGNPAR);  // a byte with a parity or framing error is not data
  EXPECT_FALSE(t.c_iflag & PARMRK);
  ASSERT_EQ(port.Setup(9600, 8, CSerial::EParNone, CSerial::EStop1).Error(), 0);
  ASSERT_EQ(tcgetattr(port.Descriptor(), &t), 0);
  EXPECT_FALSE(t.c_iflag & (INPCK | IGNPAR));
}

// Raising DTR or RTS fails on a pseudo-terminal.
TEST_F(LinkSerialPort, PseudoTerminalHasNoModemLines) {
  ASSERT_EQ(port.Open(pty.Path()).Error(), 0);
  EXPECT_NE(port.RaiseDtr().Error(), 0);
  EXPECT_NE(port.RaiseRts().Error(), 0);
  // The handshake setup does not fail for want of modem lines.
  EXPECT_EQ(port.SetupHandshaking(CSerial::EHandshakeOff).Error(), 0);
  EXPECT_EQ(port.SetupHandshaking(CSerial::EHandshakeHardware).Error(), 0);
  EXPECT_EQ(port.GetHandshaking(), CSerial::EHandshakeHardware);
}

// The blocking read mode waits for all three bytes. The non-blocking mode returns success with 0
// bytes when nothing waits.
TEST_F(LinkSerialPort, WritesEveryByteAndReads) {
  ASSERT_EQ(port.Open(pty.Path()).Error(), 0);
  const std::string order("\x00\xA1\x00", 3);
  size_t written = 0;
  EXPECT_EQ(port.Write(order.data(), order.size(), &written, 1000).Error(), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(pty.Read(3), order);

  ASSERT_TRUE(pty.Write("xyz"));
  ASSERT_EQ(port.SetupReadTimeouts(CSerial::EReadTimeoutBlocking).Error(), 0);
  char buffer[3] = {};
  size_t read = 0;
  EXPECT_EQ(port.Read(buffer, 3, &read, 5000).Error(), 0);
  EXPECT_EQ(std::string(buffer, read), "xyz");
  ASSERT_EQ(port.SetupReadTimeouts(CSerial::EReadTimeoutNonblocking).Error(), 0);
  EXPECT_EQ(port.Read(buffer, 3, &read).Error(), 0);
  EXPECT_EQ(read, 0u);
}

TEST_F(LinkSerialPort, WriteGivesUpWhenTheDeviceTakesNothing) {
  ASSERT_EQ(port.Open(pty.Path()).Error(), 0);
  // Nobody reads the master: the queues fill and the write must not wait without end.
  const std::string big(1 << 20, 'x');
  size_t written = 0;
  // With nobody reading, 1 MiB cannot pass, so the write ends with kErrorTimeout and reports how
  // much went out.
  EXPECT_EQ(port.Write(big.data(), big.size(), &written, 20).Error(), CSerial::kErrorTimeout);
  EXPECT_LT(written, big.size());
}

// Once both ends are closed, a write fails with EIO and WaitEvent reports a hangup.
TEST_F(LinkSerialPort, DeviceGoneFailsTheWrite) {
  ASSERT_EQ(port.Open(pty.Path()).Error(), 0);
  pty.CloseSlave();
  pty.CloseMaster();
  EXPECT_EQ(port.Write("A").Error(), EIO);
  EXPECT_EQ(port.WaitEvent(0).Error(), 0);
  EXPECT_TRUE(port.GetEventType() & CSerial::kEventHangup);
}

// ---- the listener

// Collects what the port delivers on the loop's thread.
class Collector : public SerialReceiver {
 public:
  // Accumulates every batch; deliveries counts calls, so tests can tell how many batches carried
  // the records.
  std::vector<SerialDataRecord> records;
  std::vector<long> lost;
  size_t deliveries = 0;
  void OnSerialRecords(std::vector<SerialDataRecord>& batch) override {
    ++deliveries;
    records.insert(records.end(), batch.begin(), batch.end());
  }
  void OnSerialLost(long error) override { lost.push_back(error); }
};

class LinkSerialListener : public ::testing::Test {
 protected:
  // The settings are attached before Open, and tests change them while the listener runs.
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    port.SetListenerSettings(&settings);
  }
  void TearDown() override { (void)port.Close(); }
  void Open() {
    ASSERT_EQ(port.Open(pty.Path(), loop, collector).Error(), 0);
    ASSERT_TRUE(port.IsListening());
  }
  // Sends the bytes, then a sentinel frame, and returns the texts delivered before it.
  std::vector<std::string> FramesOf(const std::string& bytes) {
    // Records are cleared first. The sentinel "[END]" marks when everything written before it has
    // been cut, and it is left out of the result.
    collector.records.clear();
    EXPECT_TRUE(pty.Write(bytes + "[END]"));
    EXPECT_TRUE(loop.RunUntil(
        [&] { return !collector.records.empty() && collector.records.back().bytes == "[END]"; },
        5s));
    std::vector<std::string> texts;
    for (size_t i = 0; i + 1 < collector.records.size(); ++i) texts.push_back(collector.records[i].bytes);
    return texts;
  }

  PtyPair pty;
  PollEventLoop loop;
  ListenerSettings settings;
  Collector collector;
  CSerialMFC port;
};

// Same rules as the cutter's table: junk dropped, a frame restarted by "[", a stray "]" dropped,
// parentheses removed when off.
TEST_F(LinkSerialListener, DeliversFramesInOrder) {
  Open();
  EXPECT_EQ(FramesOf("xx[AB]yy[A[BC][AB]][A(B)C]"),
            (std::vector<std::string>{"[AB]", "[BC]", "[AB]", "[ABC]"}));
  ASSERT_FALSE(collector.records.empty());
}

TEST_F(LinkSerialListener, RecordCarriesBytesAndTime) {
  Open();
  EXPECT_EQ(FramesOf("xx[AB]yy[0123456789ABCDEF]"),
            (std::vector<std::string>{"[AB]", "[0123456789ABCDEF]"}));
  ASSERT_EQ(collector.records.size(), 3u);
  EXPECT_EQ(collector.records[0].bytes, "[AB]");
  EXPECT_EQ(collector.records[1].bytes, "[0123456789ABCDEF]");
  // The record's time is filled in; only its year is checked.
  EXPECT_GE(collector.records[0].time.year, 2024);
}

TEST_F(LinkSerialListener, SettingsChangeWhileRunning) {
  Open();
  // Parenthesis frames are off at first; switching them on takes effect for the next bytes read.
  EXPECT_EQ(FramesOf("(12)"), std::vector<std::string>{});
  settings.parenthesisFrames = 1;
  EXPECT_EQ(FramesOf("(12)"), std::vector<std::string>{"(12)"});
}

// 30 bytes with chunks of 12 come as 12, 12 and the last 6.
TEST_F(LinkSerialListener, ChunksOfReadChunkLength) {
  settings.frameMode = 0;
  settings.readChunkLength = 12;
  // The 30 bytes wait in the driver before the listener starts, so one read finds them all.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += char('a' + i % 26);
  ASSERT_TRUE(pty.Write(thirty));
  Open();
  ASSERT_TRUE(loop.RunUntil([&] { return collector.records.size() >= 3; }, 5s));
  ASSERT_EQ(collector.records.size(), 3u);
  EXPECT_EQ(collector.records[0].bytes, thirty.substr(0, 12));
  EXPECT_EQ(collector.records[1].bytes, thirty.substr(12, 12));
  EXPECT_EQ(collector.records[2].bytes, thirty.substr(24));
}

TEST_F(LinkSerialListener, DeviceGoingAwayIsReported) {
  Open();
  pty.CloseSlave();
  pty.CloseMaster();
  ASSERT_TRUE(loop.RunUntil([&] { return !collector.lost.empty(); }, 5s));
  // The loss is reported once, and Close still succeeds afterwards.
  EXPECT_EQ(collector.lost.size(), 1u);
  EXPECT_EQ(port.Close().Error(), 0);
}

// Close stops listening, and the same object can open and listen again.
TEST_F(LinkSerialListener, CloseStopsTheListenerAndReopens) {
  Open();
  EXPECT_EQ(port.Close().Error(), 0);
  EXPECT_FALSE(port.IsListening());
  EXPECT_FALSE(port.IsOpen());
  Open();
  EXPECT_EQ(FramesOf("[1]"), std::vector<std::string>{"[1]"});
}

// A loop that only queues what is posted, so that the test decides when it runs.
class QueueLoop : public EventLoop {
 public:
  // Only stores the function and wakes waiters; the watch methods do nothing, so only posted work
  // reaches the test.
  void Post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
    changed_.notify_all();
  }
  int WatchReadable(int, std::function<void()>) override { return 0; }
  int WatchWritable(int, std::function<void()>) override { return 0; }
  void Unwatch(int) override {}
  // Waits up to 5 s for at least n queued functions; RunPosted empties the queue, so the count is
  // of functions not yet run.
  bool WaitForPosts(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return posted_.size() >= n; });
  }
  // Swaps the queue out under the lock and runs the functions outside it. Functions posted while
  // these run wait for the next call.
  void RunPosted() {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      run.swap(posted_);
    }
    for (auto& fn : run) fn();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void()>> posted_;
};

// The loop never runs before Close, so Close must hand the three records over itself. Running the
// stale posts afterwards must add no records, no second delivery and no lost notice.
TEST(LinkSerialDelivery, CloseDeliversWhatWasReadOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  QueueLoop loop;
  Collector collector;
  {
    CSerialMFC port;
    ASSERT_EQ(port.Open(pty.Path(), loop, collector).Error(), 0);
    ASSERT_TRUE(pty.Write("[1][2][3]"));
    ASSERT_TRUE(loop.WaitForPosts(1));
    pty.CloseSlave();
    pty.CloseMaster();
    ASSERT_TRUE(loop.WaitForPosts(2));  // the records, then the device-lost notice
    (void)port.Close();  // the UI thread has not run: the close hands the records over itself
    ASSERT_EQ(collector.records.size(), 3u);
    EXPECT_EQ(collector.records[2].bytes, "[3]");
  }
  loop.RunPosted();  // neither the records again nor the stale notice (leak check)
  EXPECT_EQ(collector.records.size(), 3u);
  EXPECT_EQ(collector.deliveries, 1u);
  EXPECT_TRUE(collector.lost.empty());
}

// The records are numbered frames: the count, the order and every byte are checked.
std::string NumberedFrame(unsigned n) {
  // "[%08u]" makes 10 characters plus the terminator, within 16.
  char text[16];
  std::snprintf(text, sizeof text, "[%08u]", n);
  return text;
}

// Checks the count, and that record i is frame i, byte for byte.
void ExpectNumberedFrames(const std::vector<SerialDataRecord>& records, unsigned count) {
  ASSERT_EQ(records.size(), count);
  for (unsigned i = 0; i < count; ++i) {
    ASSERT_EQ(records[i].bytes, NumberedFrame(i)) << i;
  }
}

// 2000 frames of 10 bytes are written in pieces of up to 4096 bytes from another thread.
TEST(LinkSerialDelivery, OnePostCarriesEverythingCutSinceTheLast) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  QueueLoop loop;
  Collector collector;
  CSerialMFC port;
  ASSERT_EQ(port.Open(pty.Path(), loop, collector).Error(), 0);
  constexpr unsigned kFrames = 2000;
  std::string flood;
  for (unsigned i = 0; i < kFrames; ++i) flood += NumberedFrame(i);
  std::thread device([&] {
    size_t at = 0;
    while (at < flood.size()) {
      ssize_t n = ::write(pty.Master(), flood.data() + at, std::min<size_t>(4096, flood.size() - at));
      if (n > 0) at += size_t(n);
      else std::this_thread::sleep_for(1ms);
    }
  });
  size_t posts = 0;
  // Stops when every frame has arrived or when no post comes within 5 s.
  while (collector.records.size() < kFrames && loop.WaitForPosts(1)) {
    std::this_thread::sleep_for(20ms);  // the UI thread is busy meanwhile
    ++posts;
    loop.RunPosted();
  }
  device.join();
  ExpectNumberedFrames(collector.records, kFrames);
  // One delivery per post run. Fewer than 200 deliveries for 2000 frames means that, on average,
  // more than 10 frames shared a post.
  EXPECT_EQ(collector.deliveries, posts);
  EXPECT_LT(collector.deliveries * 10, size_t(kFrames));
  (void)port.Close();
}

TEST(LinkSerialDelivery, BacklogStopsReadingUntilTheUiThreadTakesIt) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  QueueLoop loop;
  Collector collector;
  CSerialMFC port;
  ASSERT_EQ(port.Open(pty.Path(), loop, collector).Error(), 0);
  // The UI thread takes nothing: the device must be held back by the kernel, not buffered.
  const int flags = fcntl(pty.Master(), F_GETFL);
  // Non-blocking, so a write to a full device returns at once instead of hanging the test.
  ASSERT_EQ(fcntl(pty.Master(), F_SETFL, flags | O_NONBLOCK), 0);
  unsigned sent = 0;
  std::string pending;
  // Adds 400 frames, 4000 bytes, whenever pending is empty, and writes until no write has
  // succeeded for idleLimit.
  auto pump = [&](std::chrono::milliseconds idleLimit) {
    auto idleSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - idleSince < idleLimit) {
      if (pending.empty()) {
        for (int i = 0; i < 400; ++i) pending += NumberedFrame(sent++);
      }
      ssize_t n = ::write(pty.Master(), pending.data(), pending.size());
      if (n > 0) {
        pending.erase(0, size_t(n));
        idleSince = std::chrono::steady_clock::now();
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
  };
  pump(1500ms);  // written until the device has been held for 1.5 s
  // Bytes read and cut but not yet taken by the UI thread.
  const size_t waiting = port.WaitingBytes();
  EXPECT_GT(waiting, CSerialWnd::kBacklogBytes);
  EXPECT_LT(waiting, CSerialWnd::kBacklogBytes + (1u << 20));  // at most one read beyond
  // Taking the backlog lets the listener read on; every frame arrives, in order.
  while (!pending.empty()) {
    // Each run takes the backlog, so the listener reads again and the rest of pending can be
    // written.
    loop.RunPosted();
    ssize_t n = ::write(pty.Master(), pending.data(), pending.size());
    if (n > 0) pending.erase(0, size_t(n));
    else std::this_thread::sleep_for(1ms);
  }
  while (collector.records.size() < sent && loop.WaitForPosts(1)) loop.RunPosted();
  // sent counts every frame made, and all of them were written, so every one must arrive in order.
  ExpectNumberedFrames(collector.records, sent);
  (void)port.Close();
}

// The records posted before the loss still arrive when the posts run, but the lost notice posted
// before Close is dropped.
TEST(LinkSerialDelivery, LostNoticeAfterCloseIsDropped) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  QueueLoop loop;
  Collector collector;
  CSerialMFC port;
  ASSERT_EQ(port.Open(pty.Path(), loop, collector).Error(), 0);
  ASSERT_TRUE(pty.Write("[1]"));
  ASSERT_TRUE(loop.WaitForPosts(1));
  pty.CloseSlave();
  pty.CloseMaster();
  ASSERT_TRUE(loop.WaitForPosts(2));
  (void)port.Close();
  loop.RunPosted();
  // Data already handed over still arrives; the stale notice does not.
  ASSERT_EQ(collector.records.size(), 1u);
  EXPECT_EQ(collector.records[0].bytes, "[1]");
  EXPECT_TRUE(collector.lost.empty());
}

}  // namespace
}  // namespace koru
