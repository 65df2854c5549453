// Starts nobody watches: the command line asks for a connection, a log or a screenshot, and the
// program must get there with no one at the keyboard, whatever the folder holds. What it could
// not do is a timed grey line, in the console and (once open) the CSV log. And SIGTERM ends
// the program cleanly from the very first moment of its start, a box on screen or not.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"

namespace koru {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(60);  // a sanitized Qt start is slow

struct Outcome {
  bool exited = false;  // ended by itself (else killed by the test after the patience)
  int status = -1;      // the exit status when it exited, else the signal
  std::string errors;   // its standard error
};

class UnattendedStart : public ::testing::Test {
 protected:
  void TearDown() override { test::RemoveFolder(folder_); }

  pid_t Start(const std::vector<std::string>& args) {
    errorsPath_ = folder_ + "/stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(folder_.c_str()) != 0) ::_exit(126);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the window toolkit's own allocations
      const int out = ::open("/dev/null", O_WRONLY);
      const int err = ::open(errorsPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(KORU_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(KORU_PATH, argv.data());
      ::_exit(127);
    }
    return pid;
  }

  Outcome Wait(pid_t pid) {
    Outcome run;
    int status = 0;
    const auto deadline = Clock::now() + kPatience;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.errors = test::ReadFile(errorsPath_);
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    run.errors = test::ReadFile(errorsPath_);
    return run;
  }

  // The CSV logs of a folder, concatenated.
  static std::string Logs(const std::string& folder) {
    std::string all;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("KORU_", 0) == 0 && e.path().extension() == ".csv")
        all += test::ReadFile(e.path().string());
    return all;
  }

  // A line of the log: the local time, ';', then the text.
  static bool HasTimedLine(const std::string& log, const std::string& text) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ';' &&
          line.find(text, 9) != std::string::npos)
        return true;
    }
    return false;
  }

  std::string folder_ = test::MakeTempFolder();
  std::string errorsPath_;
};

TEST_F(UnattendedStart, ScreenshotInAnEmptyFolderFinishes) {
  const Outcome run = Wait(Start({"--screenshot", "shot.png", "--screenshot-delay", "300"}));
  ASSERT_TRUE(run.exited) << "still waiting for someone after " << kPatience.count() << " s: " << run.errors;
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_GT(fs::file_size(folder_ + "/shot.png"), 1000u);
  EXPECT_NE(run.errors.find("File KORU.cfg not found"), std::string::npos) << run.errors;
  EXPECT_FALSE(fs::exists(folder_ + "/KORU.cfg"));  // nothing written on its own
}

TEST_F(UnattendedStart, UnreadableSettingsAndAFailedConnectGoToTheLog) {
  ASSERT_EQ(::mkfifo((folder_ + "/KORU.cfg").c_str(), 0644), 0);  // would block a plain open
  const Outcome run = Wait(Start({"--tcp", "127.0.0.1:1", "--log", "--screenshot", "shot.png", "--screenshot-delay", "1500"}));
  ASSERT_TRUE(run.exited) << run.errors;
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(fs::exists(folder_ + "/shot.png"));
  const std::string log = Logs(folder_);
  EXPECT_TRUE(HasTimedLine(log, "File KORU.cfg not found. Using the default values.")) << log;
  EXPECT_TRUE(HasTimedLine(log, folder_ + "/KORU.cfg: ")) << log;
  EXPECT_TRUE(HasTimedLine(log, "Connection to 127.0.0.1:1 failed: connection refused")) << log;
  EXPECT_LT(log.find("KORU.cfg not found"), log.find("Connection to"));  // in the order they happened
}

TEST_F(UnattendedStart, MissingSerialDeviceIsALineNotABox) {
  const Outcome run = Wait(Start({"--serial", "/nonexistent/ttyKORU", "--log", "--screenshot", "shot.png",
                              "--screenshot-delay", "300"}));
  ASSERT_TRUE(run.exited) << run.errors;
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(HasTimedLine(Logs(folder_), "Connection to /nonexistent/ttyKORU failed: no such device")) << Logs(folder_);
}

TEST_F(UnattendedStart, UnusableFolderFallsBackToTheCurrentOne) {
  test::WriteFile(folder_ + "/plain-file", "");
  const std::string unusable = folder_ + "/plain-file/site";
  const Outcome run = Wait(Start({"--folder", unusable, "--log", "--screenshot", "shot.png", "--screenshot-delay", "300"}));
  ASSERT_TRUE(run.exited) << run.errors;
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(fs::exists(folder_ + "/shot.png"));
  EXPECT_TRUE(HasTimedLine(Logs(folder_), "The program folder " + unusable + " cannot be used")) << Logs(folder_);
}

TEST_F(UnattendedStart, LogThatCannotBeOpenedIsSaidWithItsFile) {
  // Whatever minute the log is named after, a folder holds its name.
  const auto now = std::chrono::system_clock::now();
  for (int minute = 0; minute < 3; ++minute) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::minutes(minute));
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "KORU_%d%m%Y_%Hh%M.csv", &local);
    fs::create_directory(folder_ + "/" + name);
  }
  const Outcome run = Wait(Start({"--log", "--screenshot", "shot.png", "--screenshot-delay", "300"}));
  ASSERT_TRUE(run.exited) << run.errors;
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(fs::exists(folder_ + "/shot.png"));
  EXPECT_NE(run.errors.find("Unable to open the log file"), std::string::npos) << run.errors;
}

// SigCgt of /proc/PID/status: the signals the process has handlers for.
bool Catches(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// The start of an operator's session in an empty folder opens the "not found" box: SIGTERM
// from the first moment the handlers exist, and while the box is up, ends it with status 0.
TEST_F(UnattendedStart, SigtermAtAnyMomentOfTheStartExitsCleanly) {
  for (const int waitMs : {0, 2500}) {
    const pid_t pid = Start({});
    const auto deadline = Clock::now() + kPatience;
    while (!Catches(pid, SIGTERM) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Catches(pid, SIGTERM)) << "no SIGTERM handler";
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const Outcome run = Wait(pid);
    ASSERT_TRUE(run.exited) << "after " << waitMs << " ms: not ended by itself, or by signal " << run.status;
    EXPECT_EQ(run.status, 0) << "after " << waitMs << " ms: " << run.errors;
  }
}

}  // namespace
}  // namespace koru
