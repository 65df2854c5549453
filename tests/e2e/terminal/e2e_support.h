#pragma once
// Whole-program test rig: the terminal object that the window runs, on a real headless event
// loop and the real clock, talking to koru-sim processes over loopback TCP or a pty. Waits are
// bounded and only guard against a hung program; nothing here measures time.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "poll_event_loop.h"
#include "terminal.h"

namespace koru::e2e {

inline constexpr std::chrono::milliseconds kPatience{5000};

// A child program with its standard output and error on pipes (or standard output in a file).
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& stdoutFile = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first line of standard output (empty if none came in time).
  std::string FirstLine();
  void Signal(int sig);
  // Exit code once the program ended by itself; -1 when it is still running at the deadline.
  int Wait(std::chrono::milliseconds patience = kPatience);
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Standard error read so far (reads what is waiting first).
  const std::string& Errors();

 protected:
  bool ReadErrorsUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string stdout_, stderr_;
};

// koru-sim as a child process.
class Simulator : public ChildProcess {
 public:
  explicit Simulator(const std::vector<std::string>& args);
  // --tcp 0: the port it listens on. --pty: the device the terminal opens.
  uint16_t Port();
  std::string DevicePath();
  // Asks for the counters (SIGUSR1) until `done` accepts them: the link may still carry what
  // the terminal sent. Returns the last counters seen (empty when none came).
  std::map<std::string, uint64_t> StatsUntil(const std::function<bool(const std::map<std::string, uint64_t>&)>& done);

 private:
  size_t statsSeen_ = 0;  // stderr offset after the last stats line parsed
};

// The SIGUSR1 / --stats line "koru-sim stats: name=value ..." as a map.
std::map<std::string, uint64_t> ParseStatsLine(const std::string& line);

// The session's timers on the loop; a test may run one of them faster than its nominal period.
class LoopTimers : public Timers {
 public:
  explicit LoopTimers(PollEventLoop& loop) : loop_(loop) {}
  void StartTimer(int id, int periodMs) override;
  void StopTimer(int id) override { loop_.StopTimer(id); }
  std::map<int, int> speedUp;  // timer id -> divisor of its period

 private:
  PollEventLoop& loop_;
};

// The terminal in a fresh program folder, initialised as the window initialises it.
class TerminalRig {
 public:
  TerminalRig();
  ~TerminalRig();

  PollEventLoop loop;
  SystemClock clock;
  LoopTimers timers{loop};
  test::FakeDialogs dialogs;
  test::FakeControls controls;
  std::string folder;
  std::unique_ptr<Terminal> terminal;
  CKORUDlg& session() { return terminal->session; }

  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds patience = kPatience) {
    return loop.RunUntil(pred, patience);
  }
  // The operator sets a check box (the field) and the window reports the click (the command).
  void Check(int controlId, bool& field, bool value);
  void ConnectTcp(uint16_t port);
  void ConnectSerial(const std::string& devicePath);
  void Disconnect();
  // The console's text and its lines.
  std::string Text() const { return terminal->session.console.Text(); }
  std::vector<std::string> Lines() const;
  size_t Count(const std::string& needle) const;
  bool WaitForText(const std::string& needle, size_t times = 1, std::chrono::milliseconds patience = kPatience);
};

// Occurrences of `needle` in `text`.
size_t CountOf(const std::string& text, const std::string& needle);
std::vector<std::string> SplitLines(const std::string& text);
// Lines of a koru-sim --log file with the given tag ("TX", "RX", "--"), the text after it.
std::vector<std::string> SimLogLines(const std::string& logPath, const std::string& tag);
// "\xHH" escapes of the simulator's log back into bytes.
std::string UnescapeSimLog(const std::string& text);

}  // namespace koru::e2e
