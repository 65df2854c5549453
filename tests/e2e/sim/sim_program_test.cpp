// The koru-sim program itself, over loopback TCP and a real pseudo-terminal. Waits are bounded
// by deadlines that only guard against a hung program; nothing here measures time.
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
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(4);

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is available on `fd` into `into`, waiting until the deadline for the first
// byte. False on end of stream, error or deadline.
bool ReadSome(int fd, std::string& into, Clock::time_point deadline) {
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

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void SendText(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Reads from `fd` and cuts frames between `open` and `close` until `count` frames are in or
// `until` has been seen in one; leftover bytes stay in `buffer`.
std::vector<std::string> ReadFrames(int fd, std::string& buffer, size_t count, const std::string& until = {},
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

bool AllHexPayload(const std::string& frame, std::initializer_list<size_t> lengths) {
  const std::string payload = frame.substr(1, frame.size() - 2);
  bool lengthOk = false;
  for (size_t n : lengths) lengthOk |= payload.size() == n;
  return lengthOk && payload.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SimProgram, SendsFramesAndAnswersOverTcp) {
  SimProcess sim({"--device", "ORBX", "--tcp", "0", "--rate", "50", "--seed", "3"});
  const int fd = Connect(sim.Port());
  std::string buffer;
  const auto frames = ReadFrames(fd, buffer, 5);
  ASSERT_EQ(frames.size(), 5u);
  for (const auto& frame : frames) EXPECT_TRUE(AllHexPayload(frame, {4, 8})) << frame;

  // The answer comes among the traffic, whole.
  SendText(fd, "[010101]");
  const auto more = ReadFrames(fd, buffer, 1000, "[010101]");
  ASSERT_FALSE(more.empty());
  EXPECT_EQ(more.back(), "[010101]");
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(SimProgram, KvrDialogueIsLoggedAndCounted) {
  TempDir dir;
  const std::string log = dir / "sim.log";
  SimProcess sim({"--device", "KVR", "--tcp", "0", "--rate", "0", "--log", log, "--stats"});
  const int fd = Connect(sim.Port());
  SendText(fd, "[0100");
  SendText(fd, "01]xyz(0100)[020401]");
  SendText(fd, "[9BA501][F112345601]");
  std::string received;
  const auto answers = ReadFrames(fd, received, 5);
  EXPECT_EQ(answers, (std::vector<std::string>{"[0102]", "[0102]", "[OK0204]", "[OK9BA5]", "[F0123456]"}));

  sim.Signal(SIGUSR1);
  EXPECT_NE(sim.ErrorsUntil("connections=1").find("orders=5 ignored=1"), std::string::npos) << sim.Errors();
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
  // --stats prints the counters once more on exit.
  const std::string errors = sim.Errors();
  const std::string stats = "frames=0 answers=5 orders=5 ignored=1 radio_tests=0 acks=0 commits=1";
  ASSERT_NE(errors.find(stats), std::string::npos) << errors;
  EXPECT_NE(errors.find(stats, errors.find(stats) + 1), std::string::npos) << errors;

  const std::string text = ReadFile(log);
  for (const char* line : {" RX [010001]\n", " TX [0102]\n", " RX xyz\n", " -- ignored: bytes outside an order\n",
                           " RX (0100)\n", " RX [020401]\n", " TX [OK0204]\n", " -- write Operating Mode = 04\n",
                           " TX [OK9BA5]\n", " -- changes committed\n", " -- close (end of stream)\n", " -- stop\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
  }
}

TEST(SimProgram, ServesOneClientAfterAnother) {
  SimProcess sim({"--device", "TEMPERATURE", "--tcp", "0", "--rate", "100"});
  const uint16_t port = sim.Port();
  const int first = Connect(port);
  const int second = Connect(port);  // waits in the backlog
  std::string a, b;
  ASSERT_EQ(ReadFrames(first, a, 2).size(), 2u);
  close(first);
  const auto frames = ReadFrames(second, b, 2);
  ASSERT_EQ(frames.size(), 2u);
  for (const auto& frame : frames) EXPECT_TRUE(AllHexPayload(frame, {10})) << frame;
  close(second);
  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(SimProgram, CountAndDurationBoundTheRun) {
  SimProcess sim({"--device", "VEXA", "--tcp", "0", "--rate", "500", "--count", "7", "--duration", "0.8"});
  const int fd = Connect(sim.Port());
  std::string buffer;
  // The program ends by itself, which ends the stream after exactly seven frames.
  const auto frames = ReadFrames(fd, buffer, 100);
  EXPECT_EQ(frames.size(), 7u);
  for (const auto& frame : frames) EXPECT_EQ(frame.size(), 30u) << frame;
  close(fd);
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(SimProgram, FloodRateArrivesInBatches) {
  SimProcess sim({"--device", "KVR", "--tcp", "0", "--rate", "100000", "--count", "20000", "--stats"});
  const int fd = Connect(sim.Port());
  std::string buffer;
  const auto frames = ReadFrames(fd, buffer, 20000);
  ASSERT_EQ(frames.size(), 20000u);
  size_t good = 0;
  for (const auto& frame : frames) good += AllHexPayload(frame, {10});
  EXPECT_EQ(good, frames.size());
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
  EXPECT_NE(sim.Errors().find("frames=20000 "), std::string::npos) << sim.Errors();
}

int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

TEST(SimProgram, ZoltOverPtyCountsRadioAcknowledgements) {
  TempDir dir;
  const std::string link = dir / "zolt";
  SimProcess sim({"--device", "ZOLT", "--pty", "--link", link, "--rate", "60", "--seed", "5", "--stats"});
  const std::string path = sim.Announcement();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  EXPECT_EQ(std::filesystem::read_symlink(link), path);

  const int fd = OpenRaw(link);
  ASSERT_GE(fd, 0);
  std::string buffer, test;
  for (int i = 0; i < 200 && test.empty(); ++i) {
    const auto frames = ReadFrames(fd, buffer, 1, {}, '\x5B', '\x5D');
    ASSERT_EQ(frames.size(), 1u);
    const std::string& f = frames[0];
    if (f.size() == 5 && f[1] == '\x08' && f[2] == '\x02') test = f;
  }
  ASSERT_FALSE(test.empty()) << "no radio link test";
  char info[3];
  std::snprintf(info, sizeof info, "%02X", static_cast<unsigned char>(test[3]));
  SendText(fd, std::string("[0803") + info + "]");
  EXPECT_TRUE(sim.StatsShow("acks=1")) << sim.Errors();
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(SimProgram, PtyCanBeReopened) {
  TempDir dir;
  const std::string log = dir / "sim.log";
  SimProcess sim({"--device", "HUMIDITY", "--pty", "--rate", "100", "--log", log});
  const std::string path = sim.Announcement();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int fd = OpenRaw(path);
    ASSERT_GE(fd, 0);
    std::string buffer;
    const auto deadline = Clock::now() + kPatience;
    while (buffer.empty() && ReadSome(fd, buffer, deadline)) {
    }
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(buffer[0], '[') << "a frame cut by the previous opener";
    const auto frames = ReadFrames(fd, buffer, 3);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames) EXPECT_TRUE(AllHexPayload(frame, {10})) << frame;
    close(fd);
    // Wait until the program has seen the close, so that the next open is a new connection.
    const std::string closeLine = " -- close (";
    const auto until = Clock::now() + kPatience;
    auto closes = [&] {
      const std::string text = ReadFile(log);
      size_t n = 0;
      for (size_t at = text.find(closeLine); at != std::string::npos; at = text.find(closeLine, at + 1)) ++n;
      return n;
    };
    while (closes() < static_cast<size_t>(round + 1) && Clock::now() < until) {
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);
    }
    ASSERT_EQ(closes(), static_cast<size_t>(round + 1));
  }
  EXPECT_EQ(sim.Terminate(), 0);
}

struct CommandLineCase {
  std::vector<std::string> args;
  int exitCode;
  const char* text;  // expected on stdout for code 0, on stderr otherwise
};

TEST(SimProgram, CommandLineErrorsAndHelp) {
  const CommandLineCase cases[] = {
      {{"--help"}, 0, "Usage: koru-sim --device NAME"},
      {{}, 2, "--device is required"},
      {{"--device", "FOO"}, 2, "unknown device \"FOO\""},
      {{"--device", "KVR", "--commit", "5"}, 2, "--commit needs two hexadecimal digits"},
      {{"--device", "KVR", "--pty", "--link", "/nonexistent-dir/x"}, 1, "cannot link /nonexistent-dir/x"},
  };
  for (const CommandLineCase& c : cases) {
    SimProcess sim(c.args);
    EXPECT_EQ(sim.Wait(), c.exitCode) << c.text;
    EXPECT_NE((c.exitCode == 0 ? sim.Output() : sim.Errors()).find(c.text), std::string::npos)
        << sim.Output() << sim.Errors();
  }
}

TEST(SimProgram, BusyPortIsAnError) {
  SimProcess first({"--device", "WQ", "--tcp", "0", "--rate", "0"});
  const std::string port = std::to_string(first.Port());
  SimProcess second({"--device", "WQ", "--tcp", port});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Errors().find("cannot listen on 127.0.0.1:" + port), std::string::npos) << second.Errors();
  EXPECT_EQ(first.Terminate(), 0);
}

}  // namespace
