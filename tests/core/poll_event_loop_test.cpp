// The headless event loop's round interval: arrivals gathered, nothing lost, timers kept.
#include "poll_event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
}  // namespace koru
