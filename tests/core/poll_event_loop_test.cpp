// The headless event loop's round interval: arrivals gathered, nothing lost, timers kept.
#include "poll_event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <atomic>
#include <thread>

namespace koru {
namespace {

using namespace std::chrono_literals;

TEST(PollEventLoop, ARoundIntervalGathersArrivalsIntoFewWakeUps) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  PollEventLoop loop;
  loop.SetRoundInterval(50ms);
  int wakeUps = 0;
  size_t bytes = 0;
  loop.WatchReadable(sv[0], [&] {
    ++wakeUps;
    char buf[512];
    for (ssize_t n; (n = ::read(sv[0], buf, sizeof buf)) > 0;) bytes += size_t(n);
  });
  int ticks = 0;
  loop.SetTimerHandler([&](int) { ++ticks; });
  loop.StartTimer(1, 10);

  constexpr int kBytes = 200;
  std::thread writer([&] {
    for (int i = 0; i < kBytes; ++i) {
      ASSERT_EQ(::write(sv[1], "x", 1), 1);
      std::this_thread::sleep_for(2ms);
    }
    loop.Post([&] { loop.Quit(); });
  });
  const auto start = std::chrono::steady_clock::now();
  loop.Run();
  const auto took = std::chrono::steady_clock::now() - start;
  writer.join();
  ::close(sv[0]);
  ::close(sv[1]);

  EXPECT_EQ(bytes, size_t(kBytes));
  // One wake-up per round at most, however often a byte arrived.
  const int rounds = int(took / 50ms) + 2;
  EXPECT_LE(wakeUps, rounds);
  EXPECT_GE(ticks, 4);  // a 10 ms timer still runs, once a round
}

// The loop keeps its descriptors between rounds: a descriptor closed by its owner and its number
// given to a new socket must be watched as the new socket; a watch removed by an earlier
// callback of the round is not called; a regular file is ready at once, as poll() has it.
TEST(PollEventLoop, WatchesFollowTheDescriptorsTheyNameNow) {
  PollEventLoop loop;
  int a[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
  const int first = loop.WatchReadable(a[0], [] {});
  const int reused = a[0];
  ::close(a[0]);  // closed while watched, and its watch not removed yet
  ::close(a[1]);
  int b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
  ASSERT_EQ(b[0], reused);
  int secondCalls = 0;
  loop.WatchReadable(b[0], [&] {
    ++secondCalls;
    char c;
    while (::read(b[0], &c, 1) > 0) {
    }
  });
  ASSERT_EQ(::write(b[1], "x", 1), 1);
  EXPECT_TRUE(loop.RunUntil([&] { return secondCalls == 1; }, 2000ms));
  loop.Unwatch(first);  // the old watch goes; the new socket stays watched
  ASSERT_EQ(::write(b[1], "x", 1), 1);
  EXPECT_TRUE(loop.RunUntil([&] { return secondCalls == 2; }, 2000ms));

  // Two watches ready in one round; whichever runs first removes the other.
  int c[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, c), 0);
  ASSERT_EQ(::write(b[1], "y", 1), 1);
  ASSERT_EQ(::write(c[1], "z", 1), 1);
  int removerCalls = 0, removedCalls = 0, removed = 0, remover = 0;
  removed = loop.WatchReadable(c[0], [&] { ++removedCalls; loop.Unwatch(remover); });
  remover = loop.WatchReadable(c[0], [&] { ++removerCalls; loop.Unwatch(removed); });
  loop.RunOnce(500);
  EXPECT_EQ(removerCalls + removedCalls, 1);

  char path[] = "/tmp/koru-loop-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);
  int fileCalls = 0;
  const int fileWatch = loop.WatchReadable(file, [&] { ++fileCalls; });
  loop.RunOnce(1000);
  EXPECT_EQ(fileCalls, 1);
  loop.Unwatch(fileWatch);
  loop.RunOnce(0);
  EXPECT_EQ(fileCalls, 1);
  for (int fd : {b[0], b[1], c[0], c[1], file}) ::close(fd);
}

}  // namespace
}  // namespace koru
