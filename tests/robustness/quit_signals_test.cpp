// koru --demo ended by a signal: SIGTERM and SIGINT close it as its window's close does (exit
// status 0, the simulator it started stopped); SIGKILL gives it no chance, and the simulator
// still ends with it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fakes.h"

namespace koru {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);  // a sanitized Qt start is slow

// Field 4 (parent) and field 3 (state) of /proc/PID/stat; false when the process is gone.
bool ProcStat(pid_t pid, pid_t& parent, char& state) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 2));
  rest >> state >> parent;
  return bool(rest);
}

// A child of parent (koru-sim: the demo's only child process), or 0.
pid_t ChildOf(pid_t parent) {
  DIR* proc = ::opendir("/proc");
  pid_t found = 0;
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    pid_t ppid = 0;
    char state = 0;
    if (pid > 0 && ProcStat(pid, ppid, state) && ppid == parent && state != 'Z') found = pid;
  }
  if (proc) ::closedir(proc);
  return found;
}

// Gone, or a zombie waiting for a reaper that is not this test.
bool Ended(pid_t pid) {
  pid_t parent = 0;
  char state = 0;
  return !ProcStat(pid, parent, state) || state == 'Z' || state == 'X';
}

template <class Pred>
bool WaitFor(Pred pred) {
  const auto deadline = Clock::now() + kPatience;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Case {
  const char* name;
  int signal;
  bool cleanExit;  // exit status 0, as after closing the window
};

class QuitBySignal : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    if (koru_ > 0) {
      ::kill(koru_, SIGKILL);
      ::waitpid(koru_, nullptr, 0);
    }
    if (sim_ > 0 && !Ended(sim_)) ::kill(sim_, SIGKILL);
    test::RemoveFolder(folder_);
  }
  std::string folder_ = test::MakeTempFolder();
  pid_t koru_ = -1;
  pid_t sim_ = 0;
};

TEST_P(QuitBySignal, TheSimulatorEndsWithTheTerminal) {
  const Case& c = GetParam();
  // A settings file, so that no box waits for the operator at start.
  test::WriteFile(folder_ + "/KORU.cfg", "[DISPLAY]\r\nTIMESTAMP=DISABLED\r\n");
  koru_ = ::fork();
  ASSERT_GE(koru_, 0);
  if (koru_ == 0) {
    if (::chdir(folder_.c_str()) != 0) ::_exit(126);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the window toolkit's own allocations
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(KORU_PATH, KORU_PATH, "--demo", "ORBX", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(WaitFor([&] { return (sim_ = ChildOf(koru_)) != 0; })) << "koru-sim never started";

  ASSERT_EQ(::kill(koru_, c.signal), 0);
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(koru_, &status, WNOHANG) == koru_; })) << "koru did not end";
  koru_ = -1;
  if (c.cleanExit) {
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  EXPECT_TRUE(WaitFor([&] { return Ended(sim_); })) << "koru-sim " << sim_ << " still runs";
  // The settings file is only read.
  EXPECT_EQ(test::ReadFile(folder_ + "/KORU.cfg"), "[DISPLAY]\r\nTIMESTAMP=DISABLED\r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitBySignal,
                         ::testing::Values(Case{"Term", SIGTERM, true}, Case{"Int", SIGINT, true},
                                           Case{"Kill", SIGKILL, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace koru
