#pragma once
// koru-sim run as a child process, and the plain clients the program tests reach it with:
// loopback TCP, a raw pseudo-terminal. Waits are bounded by deadlines that only guard against
// a hung program.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace koru::sim::test {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(4);

inline int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is available on `fd` into `into`, waiting until the deadline for the first
// byte. False on end of stream, error or deadline.
inline bool ReadSome(int fd, std::string& into, Clock::time_point deadline) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/koru-sim-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// koru-sim as a child process with its standard output and error on pipes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(KORU_SIM_PATH));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KORU_SIM_PATH, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The first line of standard output: where to connect.
  std::string Announcement() {
    const auto deadline = Clock::now() + kPatience;
    while (stdout_.find('\n') == std::string::npos && ReadSome(out_, stdout_, deadline)) {
    }
    return stdout_.substr(0, stdout_.find('\n'));
  }
  // The first `count` lines of standard output (fewer if the program stops or hangs).
  std::vector<std::string> Lines(size_t count) {
    const auto deadline = Clock::now() + kPatience;
    const auto complete = [&] {
      size_t n = 0;
      for (char c : stdout_) n += c == '\n';
      return n >= count;
    };
    while (!complete() && ReadSome(out_, stdout_, deadline)) {
    }
    std::vector<std::string> lines;
    std::istringstream in(stdout_);
    for (std::string line; lines.size() < count && std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  uint16_t Port() {
    const std::string line = Announcement();
    const size_t colon = line.rfind(':');
    EXPECT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
  }

  void Signal(int sig) { kill(pid_, sig); }
  // Standard error up to the first occurrence of `text` (or what came before the deadline).
  std::string ErrorsUntil(const std::string& text) {
    const auto deadline = Clock::now() + kPatience;
    while (stderr_.find(text) == std::string::npos && ReadSome(err_, stderr_, deadline)) {
    }
    return stderr_;
  }
  // Asks for the counters (SIGUSR1) until they show `text`: the order may still be on its way.
  bool StatsShow(const std::string& text) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      Signal(SIGUSR1);
      const auto tick = Clock::now() + std::chrono::milliseconds(50);
      while (stderr_.find(text) == std::string::npos && ReadSome(err_, stderr_, tick)) {
      }
      if (stderr_.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Exit code after the program ends by itself, -1 if it does not within the deadline.
  int Wait() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (ReadSome(out_, stdout_, Clock::now())) {
        }
        while (ReadSome(err_, stderr_, Clock::now())) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pollfd p{err_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) ReadSome(err_, stderr_, Clock::now());
    }
    return -1;
  }
  int Terminate() {
    Signal(SIGTERM);
    return Wait();
  }
  const std::string& Output() const { return stdout_; }
  const std::string& Errors() const { return stderr_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string stdout_, stderr_;
};

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

inline int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = Loopback(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// True when nothing listens on the port.
inline bool Refuses(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = Loopback(port);
  const bool refused = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0;
  close(fd);
  return refused;
}

inline void SendText(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Reads from `fd` and cuts frames between `open` and `close` until `count` frames are in or
// `until` has been seen in one; leftover bytes stay in `buffer`.
inline std::vector<std::string> ReadFrames(int fd, std::string& buffer, size_t count, const std::string& until = {},
                                    char open = '[', char close = ']') {
  std::vector<std::string> frames;
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    for (size_t end; (end = buffer.find(close)) != std::string::npos;) {
      const size_t start = buffer.find(open);
      if (start < end) frames.push_back(buffer.substr(start, end - start + 1));
      buffer.erase(0, end + 1);
      if (frames.size() == count || (!until.empty() && frames.back() == until)) return frames;
    }
    if (!ReadSome(fd, buffer, deadline)) return frames;
  }
}

inline bool AllHexPayload(const std::string& frame, std::initializer_list<size_t> lengths) {
  const std::string payload = frame.substr(1, frame.size() - 2);
  bool lengthOk = false;
  for (size_t n : lengths) lengthOk |= payload.size() == n;
  return lengthOk && payload.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

}  // namespace koru::sim::test
