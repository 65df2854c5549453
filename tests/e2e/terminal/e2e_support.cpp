/*
 * Runs koru-sim and koru-decode as child processes for the end-to-end tests and drives the
 * terminal session on a poll event loop. ChildProcess keeps what it has read from the child's
 * standard output and error in stdout_ and stderr_, and every read goes through ReadSome, so no
 * wait outlasts its deadline. Simulator builds on that: it reads the listening port or the pty
 * path from the first output line, and asks for counters with SIGUSR1, parsing only the stats
 * lines it has not parsed yet. TerminalRig makes the session's calls as the window makes them, and
 * the text helpers count, split and unescape console and simulator log text.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "ids.h"

namespace koru::e2e {

using SteadyClock = std::chrono::steady_clock;

namespace {

// Milliseconds to the deadline, never below 0, so a poll after the deadline returns at once.
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is waiting on `fd`, waiting until the deadline for the first byte. False on end
// of stream, error or deadline.
bool ReadSome(int fd, std::string& into, SteadyClock::time_point deadline) {
  // A descriptor of -1 (a pipe that was never made) reads nothing.
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
  char buffer[8192];
  // One read per call; bytes beyond the buffer stay in the pipe for the next call.
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

// ---- ChildProcess

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& stdoutFile) {
  // The pipes close on exec in the child except the ends dup2 puts on descriptors 1 and 2. If a
  // pipe cannot be made the constructor returns with pid_ -1, so Running is false and every read
  // gives up at once.
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  int file = -1;
  // If the file cannot be opened, standard output goes to the pipe instead.
  if (!stdoutFile.empty()) file = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(file >= 0 ? file : out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit leaves the forked copy without running the parent's
    // exit handlers.
    _exit(127);
  }
  // The parent closes its copies of the write ends, so its reads see end of stream once the child
  // has exited.
  if (file >= 0) close(file);
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

ChildProcess::~ChildProcess() {
  // Kills and reaps a child still running; after Wait has reaped it, pid_ is -1 and this is
  // skipped.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

std::string ChildProcess::FirstLine() {
  // Reads until a newline has come, the stream ends or kPatience passes; a line already in the
  // buffer returns without reading.
  const auto deadline = SteadyClock::now() + kPatience;
  while (stdout_.find('\n') == std::string::npos && ReadSome(out_, stdout_, deadline)) {
  }
  // With no newline this is all that came, possibly empty.
  return stdout_.substr(0, stdout_.find('\n'));
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int ChildProcess::Wait(std::chrono::milliseconds patience) {
  const auto deadline = SteadyClock::now() + patience;
  for (;;) {
    int status = 0;
    // WNOHANG only checks; clearing pid_ once reaped keeps Signal and the destructor off a process
    // id that may be reused.
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Takes the rest of standard error that is waiting, without waiting for more.
      while (ReadSome(err_, stderr_, SteadyClock::now())) {
      }
      // A child ended by a signal gives 128 plus its number: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (pid_ <= 0 || SteadyClock::now() >= deadline) return -1;
    // Keeps the error pipe drained while waiting; wakes at least every 10 ms.
    ReadSome(err_, stderr_, std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(10)));
  }
}

const std::string& ChildProcess::Errors() {
  // A deadline of now takes only what is waiting.
  while (ReadSome(err_, stderr_, SteadyClock::now())) {
  }
  return stderr_;
}

bool ChildProcess::ReadErrorsUntil(const std::function<bool()>& done, SteadyClock::time_point deadline) {
  while (!done()) {
    // Returns true once done holds; when a read fails (deadline, end of stream or error) the
    // result is done's last answer.
    if (!ReadSome(err_, stderr_, deadline)) return done();
  }
  return true;
}

// ---- Simulator

Simulator::Simulator(const std::vector<std::string>& args) : ChildProcess(KORU_SIM_PATH, args) {}

uint16_t Simulator::Port() {
  // "listening on 127.0.0.1:PORT", or on another address given with --bind ("[::1]:PORT").
  const std::string line = FirstLine();
  const std::string prefix = "listening on ";
  // The last colon, so a bracketed IPv6 address such as "[::1]:PORT" still gives the port.
  const size_t colon = line.rfind(':');
  // 0 when the line has another form, including the empty line of a timeout.
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) return 0;
  return static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

// With --pty the first output line is the device path.
std::string Simulator::DevicePath() { return FirstLine(); }

std::map<std::string, uint64_t> ParseStatsLine(const std::string& line) {
  std::map<std::string, uint64_t> stats;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    // Words without '=' are skipped; a name given twice keeps its last value.
    if (eq == std::string::npos) continue;
    stats[word.substr(0, eq)] = std::stoull(word.substr(eq + 1));
  }
  return stats;
}

std::map<std::string, uint64_t> Simulator::StatsUntil(
    const std::function<bool(const std::map<std::string, uint64_t>&)>& done) {
  // statsSeen_ marks where the last parsed stats line ended, so earlier lines are never parsed
  // again.
  static const std::string kHead = "koru-sim stats:";
  std::map<std::string, uint64_t> last;
  const auto deadline = SteadyClock::now() + kPatience;
  while (SteadyClock::now() < deadline) {
    // One request per turn, and at most 100 ms of waiting for its answer.
    Signal(SIGUSR1);
    const auto tick = std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(100));
    // One stats line answers one signal; wait for its end.
    const auto complete = [&] {
      const std::string& e = Errors();
      const size_t at = e.find(kHead, statsSeen_);
      return at != std::string::npos && e.find('\n', at) != std::string::npos;
    };
    ReadErrorsUntil(complete, tick);
    const std::string& e = Errors();
    // Parses every complete stats line after statsSeen_ and keeps the newest; a line without its
    // newline yet is left for the next turn.
    for (size_t at = e.find(kHead, statsSeen_); at != std::string::npos; at = e.find(kHead, statsSeen_)) {
      const size_t end = e.find('\n', at);
      if (end == std::string::npos) break;
      // For "koru-sim stats: acks=3 ignored=0" this parses " acks=3 ignored=0".
      last = ParseStatsLine(e.substr(at + kHead.size(), end - at - kHead.size()));
      statsSeen_ = end + 1;
    }
    if (!last.empty() && done(last)) return last;
    if (!Running()) break;
  }
  return last;
}

// ---- LoopTimers

void LoopTimers::StartTimer(int id, int periodMs) {
  const auto it = speedUp.find(id);
  // A timer with a divisor runs faster but never below 1 ms: 100 ms with divisor 2 gives 50, and 1
  // ms with divisor 2 gives 1.
  loop_.StartTimer(id, it == speedUp.end() ? periodMs : std::max(1, periodMs / it->second));
}

// ---- TerminalRig

TerminalRig::TerminalRig() : folder(test::MakeTempFolder()) {
  terminal = std::make_unique<Terminal>(Ports{clock, timers, dialogs, controls}, loop, folder);
  // Timer ids from the loop go to the session, as the window forwards them.
  loop.SetTimerHandler([this](int id) { terminal->session.OnTimer(id); });
  terminal->session.OnInitDialog();
}

TerminalRig::~TerminalRig() {
  terminal.reset();  // closes the links while the loop still exists
  // The handler captures this, so it is cleared before the rig goes away.
  loop.SetTimerHandler({});
  test::RemoveFolder(folder);
}

void TerminalRig::Check(int controlId, bool& field, bool value) {
  // The field is set first because the command handler reads it.
  field = value;
  terminal->session.Command(controlId);
}

void TerminalRig::ConnectTcp(uint16_t port) {
  CKORUDlg& s = session();
  s.connectionType = LinkKind::kTcp;
  s.ipAddress = "127.0.0.1";
  s.ipPort = port;
  Check(ids::kConnect, s.connected, 1);
}

void TerminalRig::ConnectSerial(const std::string& devicePath) {
  CKORUDlg& s = session();
  s.connectionType = LinkKind::kSerial;
  s.serialPort = devicePath;
  // The device path is recomputed after serialPort changes and before the connect command.
  s.RecomputeDevicePath();
  Check(ids::kConnect, s.connected, 1);
}

// Unticking Connect is the disconnect.
void TerminalRig::Disconnect() { Check(ids::kConnect, session().connected, 0); }

std::vector<std::string> TerminalRig::Lines() const { return SplitLines(Text()); }

size_t TerminalRig::Count(const std::string& needle) const { return CountOf(Text(), needle); }

bool TerminalRig::WaitForText(const std::string& needle, size_t times, std::chrono::milliseconds patience) {
  return RunUntil([&] { return Count(needle) >= times; }, patience);
}

// ---- text helpers

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search resumes after each match, so overlapping matches count once: "aa" occurs once in
  // "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> SimLogLines(const std::string& logPath, const std::string& tag) {
  std::vector<std::string> found;
  const std::string marker = " " + tag + " ";
  for (const std::string& line : SplitLines(test::ReadFile(logPath))) {
    // "<seconds> <tag> <text>"
    const size_t at = line.find(marker);
    // The marker must begin at the line's first space, so the tag is the line's second word and
    // not text later on: "1.25 TX [01]" gives "[01]".
    if (at != std::string::npos && line.find(' ') == at) found.push_back(line.substr(at + marker.size()));
  }
  return found;
}

std::string UnescapeSimLog(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs four characters, "\x" and two hex digits; a shorter tail is copied as it is.
    if (text[i] == '\\' && i + 4 <= text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      // Skips the rest of the escape; the loop's increment passes its last digit.
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

}  // namespace koru::e2e
