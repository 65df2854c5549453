// The Qt ports and the command line.
#include <QApplication>
#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <unistd.h>

#include "command_line.h"
#include "qt_adapters.h"
#include "ui_helpers.h"

namespace koru::app {
namespace {

// Timers are keyed by integer id: a second StartTimer on the same id changes the period of that
// timer instead of adding another one. A requested period of 0 is raised to
// QtTimers::kMinimumPeriodMs. Stopping one id leaves the other ids running.
TEST(QtTimersTest, OneTimerPerIdRestartedWithTheNewPeriod) {
  QtTimers timers;
  timers.StartTimer(111, 1000);
  EXPECT_TRUE(timers.IsRunning(111));
  EXPECT_EQ(timers.Interval(111), 1000);
  timers.StartTimer(111, 250);
  EXPECT_EQ(timers.Interval(111), 250);
  timers.StartTimer(160, 0);  // below the platform's resolution
  EXPECT_EQ(timers.Interval(160), QtTimers::kMinimumPeriodMs);
  timers.StopTimer(111);
  EXPECT_FALSE(timers.IsRunning(111));
  EXPECT_TRUE(timers.IsRunning(160));
  timers.StopTimer(999);  // never started: nothing happens
}

// The handler gets the expiring timer's id and may call StopTimer and StartTimer on the same
// QtTimers from inside the call. Here the first expiry restarts timer 105 at 10 ms and the second
// only stops it. So exactly two firings are expected, and the timer ends stopped.
TEST(QtTimersTest, ExpiryCallsTheHandlerWhichMayStopOrRestartItsTimer) {
  QtTimers timers;
  std::vector<int> fired;
  timers.SetHandler([&](int id) {
    fired.push_back(id);
    // Stopping inside the handler keeps timer 105 from firing again by itself, so fired can stay
    // at two once the restart has expired.
    timers.StopTimer(id);
    // Only the first expiry restarts the timer. The second expiry stops it for good.
    if (fired.size() == 1) timers.StartTimer(id, 10);
  });
  timers.StartTimer(105, 10);
  // Timers fire only while Qt events are processed, so ProcessUntil drives the event loop until
  // both expiries have been recorded. The second argument bounds the wait.
  ASSERT_TRUE(test::ProcessUntil([&] { return fired.size() == 2; }, 1'000'000));
  EXPECT_EQ(fired, (std::vector<int>{105, 105}));
  EXPECT_FALSE(timers.IsRunning(105));
}

// The reference time is read before Now(), so Now() is never earlier. The year and weekday must
// match that reference, and the seconds of the day must be at least its whole seconds.
TEST(QtClockTest, GivesTheLocalTime) {
  const QDateTime before = QDateTime::currentDateTime();
  const LocalDateTime now = QtClock().Now();
  EXPECT_EQ(now.year, before.date().year());
  // Integer division turns the earlier reading into whole seconds, e.g. 45296789 ms into 45296 s.
  // A later Now() therefore gives at least that value.
  EXPECT_GE(now.SecondsOfDay(), before.time().msecsSinceStartOfDay() / 1000);
  // QDate::dayOfWeek counts 1 for Monday through 7 for Sunday. Taking % 7 maps Sunday to 0 and
  // keeps Monday to Saturday as 1 to 6, the numbering LocalDateTime::dayOfWeek is compared with.
  EXPECT_EQ(now.dayOfWeek, before.date().dayOfWeek() % 7);
}

// Post is called from another thread. The callbacks are queued and run only when the test thread
// processes Qt events, in the order they were posted.
TEST(QtEventLoopTest, PostedCallbacksRunOnTheUiThreadInOrder) {
  QtEventLoop loop;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread worker([&] {
    // i is captured by value, so each callback records its own index 0, 1 or 2. The vectors are
    // captured by reference and still exist when the callbacks run inside ProcessUntil.
    for (int i = 0; i < 3; ++i)
      loop.Post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
  });
  worker.join();
  // The worker has finished posting but nothing has run yet, so Post queues the callback rather
  // than calling it on the posting thread.
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(test::ProcessUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // Every callback must have run on the test's own thread, the one that processes QApplication
  // events.
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// WatchReadable returns a positive id and calls back whenever the descriptor is readable. Calling
// Unwatch from inside that callback must stop all later notifications.
TEST(QtEventLoopTest, WatchReadableUntilUnwatched) {
  QtEventLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  int id = 0;
  // id is assigned before any events are processed. The callback captures it by reference, so it
  // sees the real id when it unwatches.
  id = loop.WatchReadable(fds[0], [&] {
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    ++calls;
    loop.Unwatch(id);  // from inside its own notification
  });
  ASSERT_GT(id, 0);
  // Two bytes are written but the callback reads only one, so the pipe stays readable. Only the
  // Unwatch prevents a second call.
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  ASSERT_TRUE(test::ProcessUntil([&] { return calls == 1; }));
  // These extra passes give a watch that is still live the chance to fire on the byte left in the
  // pipe.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(calls, 1);  // the second byte is never read: the watch is gone
  close(fds[0]);
  close(fds[1]);
}

// ParseCommandLine takes the arguments without the program name and reports success with an empty
// error. --demo takes an optional device name. An unknown option sets error, while Qt's own
// -platform with its value is let through.
TEST(CommandLineTest, Options) {
  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  EXPECT_TRUE(ParseCommandLine({"--version"}).version);
  EXPECT_EQ(VersionText(), "koru 3.0.8");
  const CommandLine demo = ParseCommandLine({"--demo", "KVR"});
  EXPECT_TRUE(demo.demo);
  EXPECT_EQ(demo.demoDevice, "KVR");
  EXPECT_EQ(ParseCommandLine({"--demo"}).demoDevice, "");
  // An argument starting with "--" is read as the next option, not as the demo device name, so
  // demoDevice stays empty.
  EXPECT_EQ(ParseCommandLine({"--demo", "--version"}).demoDevice, "");
  EXPECT_FALSE(ParseCommandLine({"--bogus"}).error.empty());
  EXPECT_TRUE(ParseCommandLine({"-platform", "offscreen"}).error.empty());  // Qt's own
}

// --serial takes a path, --speed a baud number and --tcp a host and port split at the colon. --log
// is a flag that defaults to off.
TEST(CommandLineTest, LinkOptions) {
  const CommandLine serial = ParseCommandLine({"--serial", "/dev/pts/4", "--speed", "250000", "--log"});
  EXPECT_TRUE(serial.error.empty());
  EXPECT_EQ(serial.serialPath, "/dev/pts/4");
  EXPECT_EQ(serial.speed, 250000);
  EXPECT_TRUE(serial.log);
  const CommandLine tcp = ParseCommandLine({"--tcp", "127.0.0.1:10001"});
  EXPECT_TRUE(tcp.error.empty());
  EXPECT_EQ(tcp.tcpHost, "127.0.0.1");
  EXPECT_EQ(tcp.tcpPort, 10001);
  EXPECT_FALSE(tcp.log);
  // The refused entries cover: a missing path; a non-numeric or zero speed; a missing, zero,
  // non-numeric or too large port (70000 is over 65535); an empty host; serial and TCP together;
  // and demo with a link.
  const std::vector<std::vector<std::string>> refused = {
      {"--serial"},           {"--speed", "fast"},         {"--speed", "0"},
      {"--tcp", "127.0.0.1"}, {"--tcp", "127.0.0.1:0"},    {"--tcp", ":10001"},
      {"--tcp", "h:70000"},   {"--tcp", "127.0.0.1:1x"},   {"--serial", "/dev/pts/4", "--tcp", "127.0.0.1:1"},
      {"--demo", "--serial", "/dev/pts/4"},
  };
  // args[0] is streamed so that a failure shows which case was wrongly accepted.
  for (const auto& args : refused) EXPECT_FALSE(ParseCommandLine(args).error.empty()) << args[0];
  // The usage text must show each link option with the name of its value.
  for (const char* option : {"--serial PATH", "--speed N", "--tcp HOST:PORT", "--log"})
    EXPECT_NE(UsageText().find(option), std::string::npos) << option;
}

// "--opt=value" and "--opt value" alike; Qt's own options pass; every refusal names the option
// or the argument at fault.
TEST(CommandLineTest, ValueFormsAndRefusalsThatNameTheOption) {
  // Each case holds the arguments, the exact error expected (empty when they are accepted) and an
  // optional check of the parsed fields. Refused cases leave check null.
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    std::function<bool(const CommandLine&)> check = nullptr;
  };
  // Among the accepted cases, --screenshot without a delay gives 4000 ms. --demo followed by an
  // option leaves the device empty. A byte that is not UTF-8 in --folder is kept as is. Each
  // refused case expects a message that names the option or argument at fault.
  const Case cases[] = {
      {{"--serial=/dev/pts/4", "--speed=9600"}, "",
       [](const CommandLine& c) { return c.serialPath == "/dev/pts/4" && c.speed == 9600; }},
      {{"--serial", "/dev/pts/4", "--speed", "9600"}, "",
       [](const CommandLine& c) { return c.serialPath == "/dev/pts/4" && c.speed == 9600; }},
      {{"--tcp=localhost:10001"}, "", [](const CommandLine& c) { return c.tcpHost == "localhost" && c.tcpPort == 10001; }},
      {{"--demo=ZOLT"}, "", [](const CommandLine& c) { return c.demo && c.demoDevice == "ZOLT"; }},
      {{"--demo", "--log"}, "", [](const CommandLine& c) { return c.demo && c.demoDevice.empty() && c.log; }},
      {{"--folder=site/a"}, "", [](const CommandLine& c) { return c.folder == "site/a"; }},
      {{"--folder", "caf\xe9"}, "", [](const CommandLine& c) { return c.folder == "caf\xe9"; }},  // bytes kept
      {{"--screenshot=x.png", "--screenshot-delay=0"}, "",
       [](const CommandLine& c) { return c.screenshot == "x.png" && c.screenshotDelayMs == 0; }},
      {{"--screenshot", "x.png"}, "", [](const CommandLine& c) { return c.screenshotDelayMs == 4000; }},
      {{"-h"}, "", [](const CommandLine& c) { return c.help; }},
      {{"-platform", "offscreen", "-style=Fusion", "-reverse", "--log"}, "", [](const CommandLine& c) { return c.log; }},
      {{"-x"}, "unknown option -x"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"--log", "-platform", "offscreen", "-qwerty"}, "unknown option -qwerty"},
      {{"--log=yes"}, "--log takes no value"},
      {{"--serial"}, "--serial needs a value"},
      {{"--tcp="}, "--tcp needs a value"},
      {{"--screenshot", "x.png", "--screenshot-delay"}, "--screenshot-delay needs a value"},
      {{"--speed", "9600"}, "--speed goes with --serial"},
      {{"--tcp", "127.0.0.1:1", "--speed", "9600"}, "--speed goes with --serial"},
      {{"--serial", "/dev/pts/4", "--speed", "96OO"}, "--speed needs a whole number of baud, 1 to 16000000"},
      {{"--screenshot", "x.png", "--screenshot-delay", "abc"}, "--screenshot-delay needs a whole number of milliseconds"},
      {{"--screenshot", "x.png", "--screenshot-delay=-5"}, "--screenshot-delay needs a whole number of milliseconds"},
      {{"--screenshot", "x.png", "--screenshot-delay", "250ms"}, "--screenshot-delay needs a whole number of milliseconds"},
      {{"--screenshot-delay", "250"}, "--screenshot-delay goes with --screenshot"},
      {{"--log", "stray"}, "unexpected argument stray"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The arguments are joined with spaces so that a failed expectation prints the case's command
    // line.
    for (const std::string& a : c.args) line += a + ' ';
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.error, c.error) << line;
    // Refused cases have no check, so only their error text is compared.
    if (c.check) {
      EXPECT_TRUE(c.check(cl)) << line;
    }
  }
}

// Each option is searched with a leading newline and two spaces and a trailing space or newline.
// It must therefore start its own line and carry exactly its value's name.
TEST(CommandLineTest, HelpListsEveryOptionAndTheKeys) {
  // Every option the parser takes has its line, with its value's name; the manual page is made
  // from this text, so its key list is the manual's.
  const std::string usage = UsageText();
  for (const char* option : {"\n  --help ", "\n  --version ", "\n  --folder DIR ", "\n  --user-folder ",
                             "\n  --demo [DEVICE] ", "\n  --serial PATH ", "\n  --speed N ", "\n  --tcp HOST:PORT ",
                             "\n  --log ", "\n  --screenshot FILE\n", "\n  --screenshot-delay MS\n"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  // --screenshot-delay with a value is accepted when --screenshot is given too.
  EXPECT_TRUE(ParseCommandLine({"--screenshot", "x.png", "--screenshot-delay", "250"}).error.empty());
  // The key searches start at the "Keys:" heading, so a key named earlier in an option line cannot
  // satisfy them.
  const size_t keys = usage.find("\nKeys:\n");
  ASSERT_NE(keys, std::string::npos);
  for (const char* key : {"F5 to F8", "F9 to F12", "Alt+R, Alt+W", "Alt+L", "Alt+T", "Alt+K, Alt+O, Alt+U", "F1",
                          "Ctrl+F", "F3", "Ctrl+0", "Ctrl+Home, Ctrl+End", "Ctrl+C"})
    EXPECT_NE(usage.find(key, keys), std::string::npos) << key;
}

}  // namespace
}  // namespace koru::app
