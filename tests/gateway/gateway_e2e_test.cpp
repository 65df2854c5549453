// koru-gateway as a program, against koru-sim devices over loopback TCP and pseudo-terminals:
// every reader's daily log equal to koru-decode on the bytes its device sent, readers kept
// alive through losses, reloads that touch only the readers that changed, midnight, a full
// disk, share-port clients, and the configuration checked before anything starts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../link/pty_pair.h"
#include "e2e_support.h"
#include "fakes.h"
#include "text.h"

namespace koru::e2e {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The gateway as a child process; its journal lines come on standard error.
class Gateway : public ChildProcess {
 public:
  explicit Gateway(const std::vector<std::string>& args) : ChildProcess(KORU_GATEWAY_PATH, args) {}
  // Through a program that then runs the gateway in its own process (setpriv, unshare).
  Gateway(const std::string& program, const std::vector<std::string>& args) : ChildProcess(program, args) {}
  // Waits until the journal holds `needle` `times` times.
  bool WaitFor(const std::string& needle, size_t times = 1, std::chrono::milliseconds patience = 10s) {
    const bool found = ReadErrorsUntil([&] { return CountOf(Errors(), needle) >= times; }, Steady::now() + patience);
    if (!found) ADD_FAILURE() << "no \"" << needle << "\" (x" << times << ") in:\n" << Errors();
    return found;
  }
  size_t Count(const std::string& needle) { return CountOf(Errors(), needle); }
};

// A koru-sim site: its ready lines name each device's port or pseudo-terminal.
class Site {
 public:
  Site(const std::string& folder, const std::string& siteText, size_t devices, std::vector<std::string> extra = {})
      : readyFile_(folder + "/site.ready") {
    test::WriteFile(folder + "/site.ini", siteText);
    std::vector<std::string> args = {"--site", folder + "/site.ini", "--log", folder + "/sim"};
    ::mkdir((folder + "/sim").c_str(), 0755);
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<ChildProcess>(KORU_SIM_PATH, args, readyFile_);
    const auto deadline = Steady::now() + kPatience;
    while (Steady::now() < deadline) {
      const std::vector<std::string> lines = SplitLines(test::ReadFile(readyFile_));
      if (std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); }) >=
          long(devices)) {
        for (const std::string& l : lines) {
          std::istringstream words(l);
          std::string name, kind, where;
          words >> name >> kind >> where;
          if (where == "listening") {
            words >> where >> where;
            ports_[name] = std::stoi(where.substr(where.rfind(':') + 1));
          } else if (!where.empty()) {
            ptys_[name] = where;
          }
        }
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the site did not come up: " << sim_->Errors();
  }
  int Port(const std::string& name) { return ports_.at(name); }
  std::string LogOf(const std::string& folder, const std::string& name) const { return folder + "/sim/" + name + ".log"; }
  ChildProcess& Process() { return *sim_; }

 private:
  std::string readyFile_;
  std::unique_ptr<ChildProcess> sim_;
  std::map<std::string, int> ports_;
  std::map<std::string, std::string> ptys_;
};

// What the device sent, as --hex-input lines for koru-decode.
std::string HexCapture(const std::string& simLog) {
  std::string out;
  for (const std::string& line : SimLogLines(simLog, "TX")) out += BytesToHex(UnescapeSimLog(line)) + "\n";
  return out;
}

std::string SentBytes(const std::string& simLog) {
  std::string out;
  for (const std::string& line : SimLogLines(simLog, "TX")) out += UnescapeSimLog(line);
  return out;
}

// koru-decode's console bytes for what the device of `simLog` sent.
std::string Reference(const std::string& folder, const std::string& simLog, const std::string& mode, bool binary) {
  const std::string capture = folder + "/ref-" + mode + ".hex", out = folder + "/ref-" + mode + ".out";
  test::WriteFile(capture, HexCapture(simLog));
  std::vector<std::string> args = {"--mode", mode, "--framing", "--raw", "--hex-input", capture};
  if (binary) args.insert(args.begin(), "--binary");
  ChildProcess decode(KORU_DECODE_PATH, args, out);
  EXPECT_EQ(decode.Wait(), 0) << decode.Errors();
  return test::ReadFile(out);
}

// The reader's daily files in date order, joined.
std::vector<std::string> DailyFiles(const std::string& folder, const std::string& reader) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() == reader.size() + 15 && name.rfind(reader + "_", 0) == 0 && name.find(".csv") == name.size() - 4)
        names.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}
std::string DailyLog(const std::string& folder, const std::string& reader) {
  std::string text;
  for (const std::string& path : DailyFiles(folder, reader)) text += test::ReadFile(path);
  return text;
}

// The FRAMES column of a reader in the status file (-1: not there).
long long StatusFrames(const std::string& stateFolder, const std::string& reader) {
  for (const std::string& line : SplitLines(test::ReadFile(stateFolder + "/koru-gateway.status"))) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 8 && w[0] == reader) return std::atoll(w[7].c_str());
  }
  return -1;
}
bool WaitForFrames(const std::string& stateFolder, const std::map<std::string, long long>& wanted,
                   std::chrono::milliseconds patience = 15s) {
  const auto deadline = Steady::now() + patience;
  for (;;) {
    bool all = true;
    for (const auto& [reader, frames] : wanted)
      if (StatusFrames(stateFolder, reader) < frames) all = false;
    if (all) return true;
    if (Steady::now() > deadline) {
      ADD_FAILURE() << "frames not reached:\n" << test::ReadFile(stateFolder + "/koru-gateway.status");
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A window-like TCP client of a share port.
class ShareClient {
 public:
  explicit ShareClient(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
  }
  // To the IPv6 address ::1.
  struct Ipv6Loopback {};
  ShareClient(Ipv6Loopback, int port) {
    fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    a.sin6_addr = in6addr_loopback;
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
  }
  ~ShareClient() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Send(const std::string& bytes) { EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // Reads what waits; false at the end of the stream.
  bool Drain() {
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return true;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      received.append(buf, size_t(n));
    }
  }
  std::string received;

 private:
  int fd_ = -1;
};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A line of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when not there.
long ProcKb(pid_t pid, const std::string& key) {
  for (const std::string& line : SplitLines(test::ReadFile("/proc/" + std::to_string(pid) + "/status")))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// Printable text and line breaks only: nothing a terminal would take as an order.
bool Tame(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
  });
}

class GatewayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::MakeTempFolder();
    state_ = folder_ + "/state";
  }
  void TearDown() override {
    if (!HasFailure()) test::RemoveFolder(folder_);
  }
  std::string WriteConfig(const std::string& readers, const std::string& gatewayExtra = {}) {
    const std::string path = folder_ + "/gateway.ini";
    test::WriteFile(path, "[GATEWAY]\nSITE=test site\nSTATE FOLDER=" + state_ + "\n" + gatewayExtra + readers);
    return path;
  }
  static std::string TcpReader(const std::string& name, int port, const std::string& mode, const std::string& more = {}) {
    return Format("[READER %s]\nTCP=127.0.0.1:%d\nREADER MODE=%s\n", name.c_str(), port, mode.c_str()) + more;
  }
  std::string folder_, state_;
};

TEST_F(GatewayE2E, ASiteOfSeveralKindsOverTcpAndPtysIsLoggedAsKoruDecodeDecodesIt) {
  Site site(folder_,
            "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=300\nCOUNT=400\nSEED=3\n"
            "[gate]\nDEVICE=KVR\nPTY=" + folder_ + "/gate\nRATE=300\nCOUNT=300\nSEED=4\n"
            "[worker]\nDEVICE=ZOLT\nTCP=0\nRATE=200\nCOUNT=200\nSEED=5\n"
            "[room]\nDEVICE=HUMIDITY\nTCP=0\nRATE=300\nCOUNT=300\nSEED=6\n",
            4);
  const std::string config = WriteConfig(
      TcpReader("dock", site.Port("dock"), "ORBX") +
      "[READER gate]\nSERIAL PORT=" + folder_ + "/gate\nSERIAL SPEED=115200\nREADER MODE=KVR\n" +
      TcpReader("worker", site.Port("worker"), "ZOLT", "BINARY=ENABLED\n") + TcpReader("room", site.Port("room"), "HUMIDITY"));
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("koru-gateway: koru-gateway "));
  for (const char* r : {"dock: up", "gate: up", "worker: up", "room: up"}) EXPECT_TRUE(gw.WaitFor(r));
  ASSERT_TRUE(WaitForFrames(state_, {{"dock", 400}, {"gate", 300}, {"worker", 200}, {"room", 300}}));
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(), 0) << gw.Errors();
  EXPECT_NE(gw.Errors().find("koru-gateway: stopped: every log committed"), std::string::npos);
  EXPECT_FALSE(Exists(state_ + "/koru-gateway.status")) << "a stopped gateway leaves no status behind";

  for (auto [reader, mode, binary] : {std::tuple{"dock", "ORBX", false}, std::tuple{"gate", "KVR", false},
                                      std::tuple{"worker", "ZOLT", true}, std::tuple{"room", "HUMIDITY", false}}) {
    SCOPED_TRACE(reader);
    const std::vector<std::string> files = DailyFiles(state_, reader);
    ASSERT_EQ(files.size(), 1u);
    const std::string logged = test::ReadFile(files[0]);
    const std::string simLog = site.LogOf(folder_, reader);
    if (std::string(reader) == "worker") {
      // The gateway answers the unit's radio link tests on its link, and says so as koru-decode does.
      const size_t acks = CountOf(logged, ") sent.\n");
      EXPECT_GT(acks, 0u);
      EXPECT_EQ(SimLogLines(simLog, "RX").size(), acks) << "every acknowledgement reached the device";
    }
    EXPECT_GT(logged.size(), 2000u);
    EXPECT_EQ(logged, Reference(folder_, simLog, mode, binary));
  }
}

// The loop wakes once a round; a device that sends far more than one read's worth a round is
// still read to the end each time, not a kilobyte a round.
TEST_F(GatewayE2E, AFastDeviceIsReadToTheEndEachRound) {
  Site site(folder_, "[fast]\nDEVICE=ORBX\nTCP=0\nRATE=100000\nCOUNT=100000\nSEED=8\n", 1);
  Gateway gw({"--config", WriteConfig(TcpReader("fast", site.Port("fast"), "ORBX"))});
  ASSERT_TRUE(gw.WaitFor("fast: up"));
  EXPECT_TRUE(WaitForFrames(state_, {{"fast", 100000}}, 10s));
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(), 0) << gw.Errors();
}

TEST_F(GatewayE2E, ReadersAreKeptAliveThroughALossAMissingDeviceAndSilence) {
  Simulator flaky({"--device", "ORBX", "--tcp", "0", "--rate", "50", "--seed", "7"});
  const int flakyPort = flaky.Port();
  ASSERT_GT(flakyPort, 0);
  // A capture with a gap of 2.5 s in its traffic, replayed to the gateway.
  test::WriteFile(folder_ + "/gap.log", "0.000 -- start device=ORBX\n0.050 TX [0101]\n0.100 TX [35E07F01]\n"
                                        "2.600 TX [0101]\n2.650 TX [36E07F01]\n");
  Simulator gap({"--replay", folder_ + "/gap.log", "--tcp", "0"});
  const int gapPort = gap.Port();
  ASSERT_GT(gapPort, 0);
  const std::string late = folder_ + "/late";  // not there yet
  const std::string config = WriteConfig(TcpReader("flaky", flakyPort, "ORBX") +
                                         "[READER late]\nSERIAL PORT=" + late + "\nREADER MODE=ORBX\n" +
                                         TcpReader("gap", gapPort, "ORBX", "SILENCE LIMIT=1\n"));
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("flaky: up"));
  EXPECT_TRUE(gw.WaitFor("late: cannot connect: "));
  EXPECT_TRUE(gw.WaitFor("; trying again (1 s, backing off to 30 s)"));

  // The device goes away and comes back on the same port.
  flaky.Signal(SIGUSR2);
  ASSERT_TRUE(gw.WaitFor("flaky: lost: "));
  flaky.Signal(SIGUSR2);
  ASSERT_TRUE(gw.WaitFor("flaky: up again after ", 1, 15s));
  EXPECT_TRUE(gw.WaitFor("(reconnect 1)"));

  // The missing device appears.
  Simulator lateSim({"--device", "ORBX", "--pty", "--link", late, "--rate", "100", "--count", "40", "--seed", "8",
                     "--log", folder_ + "/late.log"});
  lateSim.DevicePath();
  ASSERT_TRUE(gw.WaitFor("late: up again after ", 1, 40s));
  ASSERT_TRUE(WaitForFrames(state_, {{"late", 40}}));

  // Silence begins after the limit and ends with the next bytes, one line each; the end of the
  // capture is a silence again.
  EXPECT_TRUE(gw.WaitFor("gap: silent: nothing received for "));
  EXPECT_TRUE(gw.WaitFor("gap: no longer silent: bytes again after "));
  EXPECT_TRUE(gw.WaitFor("gap: silent: nothing received for ", 2));
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(), 0) << gw.Errors();
  EXPECT_EQ(gw.Count("gap: silent"), 2u);
  EXPECT_EQ(gw.Count("gap: no longer silent"), 1u);
  EXPECT_LT(gw.Errors().find("gap: silent"), gw.Errors().find("gap: no longer silent"));
  EXPECT_EQ(gw.Count("late: cannot connect"), 1u) << "retries are silent";
  // Every frame of the device that appeared, from its first one.
  EXPECT_EQ(DailyLog(state_, "late"), Reference(folder_, folder_ + "/late.log", "ORBX", false));
}

TEST_F(GatewayE2E, AReloadTouchesOnlyTheReadersThatChangedAndTheOthersLogWithoutAGap) {
  Site site(folder_,
            "[keep]\nDEVICE=ORBX\nTCP=0\nRATE=100\nCOUNT=500\nSEED=1\n"
            "[gone]\nDEVICE=KVR\nTCP=0\nRATE=20\nSEED=2\n"
            "[changed]\nDEVICE=ORBX\nTCP=0\nRATE=20\nSEED=3\n"
            "[added]\nDEVICE=RUX\nTCP=0\nRATE=50\nCOUNT=50\nSEED=4\n",
            4);
  const std::string keep = TcpReader("keep", site.Port("keep"), "ORBX");
  std::string config = WriteConfig(keep + TcpReader("gone", site.Port("gone"), "KVR") +
                                   TcpReader("changed", site.Port("changed"), "ORBX", "SILENCE LIMIT=30\n"));
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("keep: up"));
  ASSERT_TRUE(gw.WaitFor("changed: up"));
  ASSERT_TRUE(WaitForFrames(state_, {{"keep", 100}}));
  WriteConfig(keep + TcpReader("changed", site.Port("changed"), "ORBX", "SILENCE LIMIT=20\n") +
              TcpReader("added", site.Port("added"), "RUX"));
  gw.Signal(SIGHUP);
  ASSERT_TRUE(gw.WaitFor("reloaded " + config + ": 1 started, 1 stopped, 1 restarted, 1 unchanged"));
  EXPECT_TRUE(gw.WaitFor("gone: removed from the configuration: stopping"));
  EXPECT_TRUE(gw.WaitFor("changed: changed in the configuration: restarting"));
  EXPECT_TRUE(gw.WaitFor("changed: up", 2));
  EXPECT_TRUE(gw.WaitFor("added: up"));
  EXPECT_LT(StatusFrames(state_, "keep"), 500) << "the reload came while the kept reader was busy";
  ASSERT_TRUE(WaitForFrames(state_, {{"keep", 500}, {"added", 50}}));
  // A file with a fault is refused as a whole: the readers run on.
  test::WriteFile(config, "[GATEWAY]\nKEEP DAYS=\x1b[2Jnever\n");
  gw.Signal(SIGHUP);
  EXPECT_TRUE(gw.WaitFor(config + ":2: [GATEWAY] KEEP DAYS: '\\x1B[2Jnever'"));
  EXPECT_TRUE(gw.WaitFor("reload refused: the readers run on as they were"));
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(), 0) << gw.Errors();
  EXPECT_EQ(gw.Count("keep: up"), 1u);
  EXPECT_EQ(gw.Count("keep: lost"), 0u);
  EXPECT_TRUE(Tame(gw.Errors()));
  EXPECT_EQ(DailyLog(state_, "keep"), Reference(folder_, site.LogOf(folder_, "keep"), "ORBX", false));
  EXPECT_FALSE(DailyLog(state_, "added").empty());
}

TEST_F(GatewayE2E, MidnightBeginsANewFileAndOldDaysAreDeleted) {
  Simulator sim({"--device", "ORBX", "--tcp", "0", "--rate", "100", "--count", "450", "--seed", "9", "--log",
                 folder_ + "/r.log"});
  const int port = sim.Port();
  ::mkdir(state_.c_str(), 0755);
  for (const char* old : {"/r_2031-05-28.csv", "/r_2031-05-30.csv", "/other_2000-01-01.csv"})
    test::WriteFile(state_ + old, "old\n");
  const std::string config = WriteConfig(TcpReader("r", port, "ORBX"), "KEEP DAYS=2\n");
  // The test hook: the gateway's clock begins two seconds before a midnight.
  setenv("KORU_GATEWAY_TEST_CLOCK", "2031-05-31 23:59:58", 1);
  Gateway gw({"--config", config});
  unsetenv("KORU_GATEWAY_TEST_CLOCK");
  ASSERT_TRUE(gw.WaitFor("r: up"));
  EXPECT_FALSE(Exists(state_ + "/r_2031-05-28.csv")) << "deleted at the start: older than the 2 days kept";
  EXPECT_TRUE(Exists(state_ + "/r_2031-05-30.csv"));
  ASSERT_TRUE(WaitForFrames(state_, {{"r", 450}}));
  EXPECT_TRUE(gw.WaitFor("r: 1 log file older than 2 days deleted"));
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(), 0) << gw.Errors();
  EXPECT_FALSE(Exists(state_ + "/r_2031-05-30.csv"));
  EXPECT_TRUE(Exists(state_ + "/other_2000-01-01.csv"));
  const std::string before = test::ReadFile(state_ + "/r_2031-05-31.csv");
  const std::string after = test::ReadFile(state_ + "/r_2031-06-01.csv");
  EXPECT_FALSE(before.empty());
  EXPECT_FALSE(after.empty());
  EXPECT_EQ(before.back(), '\n') << "the old day ends with a whole line";
  EXPECT_EQ(before + after, Reference(folder_, folder_ + "/r.log", "ORBX", false));
}

TEST_F(GatewayE2E, AShareClientReceivesEveryByteAndItsOrdersReachTheDevice) {
  Simulator sim({"--device", "ORBX", "--tcp", "0", "--rate", "100", "--count", "300", "--seed", "12", "--log",
                 folder_ + "/r.log"});
  const int share = FreePort();
  const std::string config = WriteConfig(TcpReader("r", sim.Port(), "ORBX", Format("SHARE PORT=%d\n", share)));
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("r: up"));
  ShareClient sender(share);
  ASSERT_TRUE(gw.WaitFor(", may send orders"));
  ShareClient listener(share);
  ASSERT_TRUE(gw.WaitFor(", receives only"));
  sender.Send("[PING-A]");
  listener.Send("[PING-B]");
  EXPECT_TRUE(gw.WaitFor("sent bytes while another client may send: ignored"));
  ASSERT_TRUE(WaitForFrames(state_, {{"r", 300}}));
  const std::string sent = SentBytes(folder_ + "/r.log");
  ASSERT_GT(sent.size(), 1000u);
  const auto deadline = Steady::now() + kPatience;
  while ((!EndsWith(sender.received, sent.substr(sent.size() - 40)) ||
          !EndsWith(listener.received, sent.substr(sent.size() - 40))) &&
         Steady::now() < deadline) {
    sender.Drain();
    listener.Drain();
    std::this_thread::sleep_for(10ms);
  }
  // Every byte since each client came, in order: what it got is the end of what the device sent.
  for (ShareClient* c : {&sender, &listener}) {
    EXPECT_GT(c->received.size(), sent.size() / 2);
    EXPECT_TRUE(EndsWith(sent, c->received));
  }
  const std::vector<std::string> orders = SimLogLines(folder_ + "/r.log", "RX");
  std::string received;
  for (const std::string& o : orders) received += UnescapeSimLog(o);
  EXPECT_EQ(received, "[PING-A]") << "the sender's order reached the device, the listener's did not";
  // The sender leaves: the listener may send now.
  sender.Close();
  EXPECT_TRUE(gw.WaitFor(" may send orders now"));
  listener.Send("[PING-C]");
  const auto until = Steady::now() + kPatience;
  while (SimLogLines(folder_ + "/r.log", "RX").size() < 2 && Steady::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(SimLogLines(folder_ + "/r.log", "RX").size(), 2u);
  EXPECT_EQ(UnescapeSimLog(SimLogLines(folder_ + "/r.log", "RX")[1]), "[PING-C]");
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(), 0) << gw.Errors();
}

TEST_F(GatewayE2E, ASlowShareClientIsDroppedWhileTheReaderAndTheOtherClientsKeepUp) {
  Simulator sim({"--device", "ORBX", "--tcp", "0", "--rate", "3000", "--count", "9000", "--seed", "13", "--log",
                 folder_ + "/r.log"});
  const int share = FreePort();
  const std::string config =
      WriteConfig(TcpReader("r", sim.Port(), "ORBX", Format("SHARE PORT=%d\n", share)), "SHARE CLIENT BUFFER=16\n");
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("r: up"));
  ShareClient slow(share, 2048);  // never reads
  ShareClient fast(share);
  const auto deadline = Steady::now() + 20s;
  while ((gw.Count("dropped: too slow") == 0 || StatusFrames(state_, "r") < 9000) && Steady::now() < deadline) {
    fast.Drain();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(gw.Count("dropped: too slow"), 1u) << gw.Errors();
  ASSERT_GE(StatusFrames(state_, "r"), 9000);
  const std::string sent = SentBytes(folder_ + "/r.log");
  const auto until = Steady::now() + kPatience;
  while (!EndsWith(fast.received, sent.substr(sent.size() - 40)) && Steady::now() < until) {
    fast.Drain();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(EndsWith(sent, fast.received));
  EXPECT_GT(fast.received.size(), sent.size() / 2);
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(), 0) << gw.Errors();
  EXPECT_EQ(DailyLog(state_, "r"), Reference(folder_, folder_ + "/r.log", "ORBX", false));
}

// A crowd that connects at once and never reads: the port takes its clients (8 by default) and
// closes the others at once, with a few journal lines; the gateway's memory grows by no more
// than the clients' buffers.
TEST_F(GatewayE2E, ACrowdOnASharePortIsRefusedBeyondItsClientsAndHoldsNoMoreThanTheirBuffers) {
  constexpr long kClients = 8, kBufferKib = 256, kCrowd = 300;
  Simulator sim({"--device", "ORBX", "--tcp", "0", "--rate", "50000", "--seed", "14"});
  const int share = FreePort();
  const std::string config = WriteConfig(TcpReader("r", sim.Port(), "ORBX", Format("LOG=DISABLED\nSHARE PORT=%d\n", share)),
                                         Format("SHARE CLIENT BUFFER=%ld\n", kBufferKib));
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("r: up"));
  std::this_thread::sleep_for(500ms);  // the reader at its pace
  const long before = ProcKb(gw.Pid(), "VmHWM");
  ASSERT_GT(before, 0);

  std::vector<int> crowd;
  for (long i = 0; i < kCrowd; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(share));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS) << strerror(errno);
    crowd.push_back(fd);
  }
  // Each one is taken (the reader's bytes come) or closed (the end of the stream) at once, not
  // left waiting for the kernel to send its connection again.
  long taken = 0, refused = 0;
  for (const auto deadline = Steady::now() + kPatience; Steady::now() < deadline;) {
    taken = refused = 0;
    for (const int fd : crowd) {
      char byte;
      const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
      if (n > 0) ++taken;
      else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ++refused;
    }
    if (taken + refused == kCrowd) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(taken, kClients);
  EXPECT_EQ(refused, kCrowd - kClients);
  // The clients taken never read: each is dropped once its buffer is full.
  EXPECT_TRUE(gw.WaitFor("dropped: too slow", size_t(kClients), 20s));
  const long grown = ProcKb(gw.Pid(), "VmHWM") - before;
  EXPECT_LE(grown, kClients * kBufferKib + 1024) << "kB beyond the clients' buffers";
  for (const int fd : crowd) ::close(fd);
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(), 0) << gw.Errors();
  // One line for the first refused, the others counted into a line at most every 10 s.
  EXPECT_EQ(gw.Count(" connected, may send orders") + gw.Count(" connected, receives only"), size_t(kClients));
  EXPECT_EQ(gw.Count(Format("refused: %ld clients connected, the most this port takes", kClients)), 1u);
  long counted = 1;
  for (const std::string& line : SplitLines(gw.Errors()))
    if (const size_t at = line.find("r: "); at != std::string::npos && line.find("more share clients refused") != std::string::npos)
      counted += std::atol(line.c_str() + at + 3);
  EXPECT_EQ(counted, kCrowd - kClients) << gw.Errors();
  EXPECT_LE(gw.Count("refused"), 3u);
}

TEST_F(GatewayE2E, CheckPrintsWhatWouldRunOrEveryFaultAndStartsNothing) {
  struct Case {
    const char* name;
    std::string content;  // none: no file
    int exit;
    std::vector<std::string> out, err;
  };
  const std::string file = folder_ + "/gateway.ini";
  const std::string head = "[GATEWAY]\nSTATE FOLDER=" + state_ + "\n";
  const Case cases[] = {
      {"good", head + "[READER r]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\nSHARE PORT=7000\n", 0,
       {"site site, state folder " + state_,
        "r: tcp 127.0.0.1:1, ORBX, framing, analyze, log " + state_ +
            "/r_YYYY-MM-DD.csv, silent after 60 s, shared on 127.0.0.1:7000 (8 clients of 1024 KiB at most)",
        "share ports: 1, their clients' buffers 8 MiB at most"},
       {}},
      {"faults", head + "[READER r]\nTCP=127.0.0.1\nREADER MODE=ORBX\nLOG=sometimes\n", 2, {},
       {file + ":4: [READER r] TCP: ", file + ":6: [READER r] LOG: ", file + ": 2 errors, nothing started"}},
      {"missing", "", 2, {}, {file + ": the file does not exist"}},
      // Values the broker or its topics refuse, listed with the others; bytes a terminal would
      // obey are shown escaped.
      {"refused by the broker, shown escaped",
       head + "SITE=dock\x1b[31m\n[READER r]\nTCP=127.0.0.1:1\nREADER MODE=ORBX" + std::string("\0\x1b[2J\n", 6) +
           "[MQTT]\nHOST=127.0.0.1\nCLIENT ID=gw\xff\n",
       2, {},
       {file + ":3: [GATEWAY] SITE: 'dock\\x1B[31m' cannot name the site", file + ":6: [READER r] READER MODE: 'ORBX\\x00\\x1B[2J'",
        file + ":9: [MQTT] CLIENT ID: not an MQTT client identifier: byte \\xFF at 2 is not UTF-8", "3 errors, nothing started"}},
      // Names and IPv6 addresses are taken; what would retry for ever is refused before it runs.
      {"names and IPv6 addresses", head + "[READER a]\nTCP=reader-7.site.lan:10001\nREADER MODE=ORBX\nSHARE PORT=7000\n"
       "SHARE ADDRESS=::\n[READER b]\nTCP=[::1]:10001\nREADER MODE=KVR\n[MQTT]\nHOST=::1\n", 0,
       {"a: tcp reader-7.site.lan:10001, ORBX", "shared on [::]:7000", "b: tcp [::1]:10001, KVR", "mqtt: broker [::1]:1883"},
       {}},
      {"what would retry for ever",
       head + "[READER a]\nTCP=127.0.0.1:10001\nREADER MODE=ORBX\n[READER b]\nTCP=127.0.0.1:10001\nREADER MODE=ORBX\n"
              "[MQTT]\nHOST=127.0.0.1:24793\n",
       2, {},
       {file + ":7: [READER b] TCP: 127.0.0.1:10001 is reader a's already (line 4): a device takes one connection",
        file + ":10: [MQTT] HOST: \"127.0.0.1:24793\" holds a port: write HOST=127.0.0.1 and PORT=24793",
        "2 errors, nothing started"}},
      // A trap, not a fault: said with its line, and the file runs.
      {"a space in the site", head + "SITE=north warehouse\n", 0, {"site north warehouse, "},
       {file + ":3: warning: [GATEWAY] SITE: 'north warehouse' holds a space"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(file.c_str());
    if (!c.content.empty()) test::WriteFile(file, c.content);
    for (bool check : {true, false}) {
      if (!check && c.exit == 0) continue;  // a good file would run
      std::vector<std::string> args = {"--config", file};
      if (check) args.push_back("--check");
      ChildProcess p(KORU_GATEWAY_PATH, args, folder_ + "/out.txt");
      EXPECT_EQ(p.Wait(), c.exit);
      const std::string out = test::ReadFile(folder_ + "/out.txt");
      for (const std::string& o : c.out) EXPECT_NE(out.find(o), std::string::npos) << out;
      for (const std::string& e : c.err) EXPECT_NE(p.Errors().find(e), std::string::npos) << p.Errors();
      EXPECT_TRUE(Tame(out)) << out;
      EXPECT_TRUE(Tame(p.Errors())) << p.Errors();
      EXPECT_FALSE(Exists(state_)) << "nothing started";
    }
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"}, {"--config"}, {"extra"}}) {
    ChildProcess p(KORU_GATEWAY_PATH, args);
    EXPECT_EQ(p.Wait(), 2) << args[0];
  }
  // The example installed with the package is a good file.
  ChildProcess example(KORU_GATEWAY_PATH, {"--config", KORU_GATEWAY_EXAMPLE, "--check"}, folder_ + "/example.txt");
  EXPECT_EQ(example.Wait(), 0) << example.Errors();
  EXPECT_EQ(example.Errors(), "") << "not even a warning";
}

TEST_F(GatewayE2E, StatusTellsAPersonWhatRuns) {
  const int closed = FreePort();  // nothing listens there
  const std::string config = WriteConfig(TcpReader("nowhere", closed, "KVR"));
  {
    ChildProcess status(KORU_GATEWAY_PATH, {"--config", config, "--status"}, folder_ + "/s1.txt");
    EXPECT_EQ(status.Wait(), 3);
    EXPECT_NE(test::ReadFile(folder_ + "/s1.txt").find("not running"), std::string::npos);
  }
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("nowhere: cannot connect: "));
  // The file is rewritten each second: the next one tells the failure.
  std::string text;
  for (const auto deadline = Steady::now() + kPatience; Steady::now() < deadline;) {
    ChildProcess status(KORU_GATEWAY_PATH, {"--config", config, "--status"}, folder_ + "/s2.txt");
    EXPECT_EQ(status.Wait(), 0);
    text = test::ReadFile(folder_ + "/s2.txt");
    if (text.find(" 1 down,") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(text.find("site test site"), std::string::npos) << text;
  EXPECT_NE(text.find("readers: 1 (0 up, 0 silent, 1 down, 0 connecting)"), std::string::npos) << text;
  EXPECT_NE(text.find(Format("127.0.0.1:%d (connection refused)", closed)), std::string::npos) << text;
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(), 0);
}

// When the process started, in clock ticks after boot (field 22 of /proc/PID/stat).
unsigned long long StartTicks(pid_t pid) {
  const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

// koru-gateway --status for a configuration: its exit status and what it printed.
std::pair<int, std::string> GatewayStatus(const std::string& config, const std::string& outFile) {
  ChildProcess status(KORU_GATEWAY_PATH, {"--config", config, "--status"}, outFile);
  const int exit = status.Wait();
  return {exit, test::ReadFile(outFile)};
}

// Whether a gateway runs is told by its process: a record of a process that ended, of another
// program, or of an earlier process whose number was given again reads as not running, and so
// does a gateway killed outright, from that moment, though its status file is fresh.
TEST_F(GatewayE2E, StatusTellsARunningGatewayByItsProcessNotByTheAgeOfItsFile) {
  const std::string config = WriteConfig(TcpReader("nowhere", FreePort(), "KVR", "LOG=DISABLED\n"));
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("nowhere: cannot connect: "));
  EXPECT_EQ(GatewayStatus(config, folder_ + "/s.txt").first, 0);
  const std::string pidFile = state_ + "/koru-gateway.pid";
  const std::string record = test::ReadFile(pidFile);
  ASSERT_EQ(record, Format("%d %llu\n", int(gw.Pid()), StartTicks(gw.Pid())));

  Simulator other({"--device", "ORBX", "--tcp", "0", "--rate", "0"});
  pid_t ended = 0;
  {
    ChildProcess gone("/bin/true", {});
    ended = gone.Pid();
    ASSERT_EQ(gone.Wait(), 0);
  }
  const std::pair<const char*, std::string> records[] = {
      {"another program", Format("%d %llu\n", int(other.Pid()), StartTicks(other.Pid()))},
      {"an earlier process of the same number", Format("%d %llu\n", int(gw.Pid()), StartTicks(gw.Pid()) - 1)},
      {"a process that ended", Format("%d %llu\n", int(ended), StartTicks(gw.Pid()))},
  };
  for (const auto& [what, text] : records) {
    SCOPED_TRACE(what);
    test::WriteFile(pidFile, text);
    const auto [exit, out] = GatewayStatus(config, folder_ + "/s.txt");
    EXPECT_EQ(exit, 3) << out;
    EXPECT_NE(out.find("koru-gateway is not running for " + config), std::string::npos) << out;
  }
  test::WriteFile(pidFile, record);
  EXPECT_EQ(GatewayStatus(config, folder_ + "/s.txt").first, 0);

  gw.Signal(SIGKILL);
  ASSERT_EQ(gw.Wait(), 128 + SIGKILL);
  ASSERT_TRUE(Exists(state_ + "/koru-gateway.status")) << "a killed gateway leaves its status behind";
  const auto [exit, out] = GatewayStatus(config, folder_ + "/s.txt");
  EXPECT_EQ(exit, 3) << out;
  EXPECT_NE(out.find("ended without a clean stop"), std::string::npos) << out;
}

// The status file cannot be written (its file system full, or no descriptor left): the gateway
// says so once, --status still tells that it runs, and the writer says when it works again.
enum class StatusFault { kFullTmpfs, kNoDescriptors };

class GatewayStatusUnwritable : public GatewayE2E, public ::testing::WithParamInterface<StatusFault> {};

TEST_P(GatewayStatusUnwritable, StatusStillTellsTheGatewayRunsAndTheJournalSaysWhy) {
  ::mkdir(state_.c_str(), 0755);
  const bool tmpfs = GetParam() == StatusFault::kFullTmpfs;
  if (tmpfs && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("koru-gw-status", state_.c_str(), "tmpfs", 0, "size=64k") != 0))
    GTEST_SKIP() << "no tmpfs can be mounted here (" << strerror(errno) << "); the descriptor limit covers it";
  const std::string config = WriteConfig(TcpReader("nowhere", FreePort(), "KVR", "LOG=DISABLED\n"));
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("nowhere: cannot connect: "));
  const std::string statusFile = state_ + "/koru-gateway.status";
  ASSERT_TRUE(Exists(statusFile));

  rlimit files{};
  if (tmpfs) {
    // Every block taken: the next status cannot be written.
    const int fd = ::open((state_ + "/ballast").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'b');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  } else {
    ASSERT_EQ(prlimit(gw.Pid(), RLIMIT_NOFILE, nullptr, &files), 0);
    const rlimit none{1, files.rlim_max};
    ASSERT_EQ(prlimit(gw.Pid(), RLIMIT_NOFILE, &none, nullptr), 0);
  }
  const std::string reason = tmpfs ? "no space left on device" : "too many open files";
  ASSERT_TRUE(gw.WaitFor("koru-gateway: cannot write the status: " + statusFile + ": " + reason));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(gw.Count("cannot write the status"), 1u) << "said once";
  // Old as a status that has not been written for a minute.
  const timeval minuteAgo[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimes(statusFile.c_str(), minuteAgo), 0);
  auto [exit, out] = GatewayStatus(config, folder_ + "/s.txt");
  EXPECT_EQ(exit, 0) << out;
  EXPECT_NE(out.find("site test site"), std::string::npos) << out;
  EXPECT_NE(out.find(Format("s old: the gateway (pid %d) runs but cannot write it now", int(gw.Pid()))), std::string::npos)
      << out;

  if (tmpfs) {
    ASSERT_EQ(::unlink((state_ + "/ballast").c_str()), 0);
  } else {
    ASSERT_EQ(prlimit(gw.Pid(), RLIMIT_NOFILE, &files, nullptr), 0);
  }
  ASSERT_TRUE(gw.WaitFor("koru-gateway: status written again in " + state_));
  std::tie(exit, out) = GatewayStatus(config, folder_ + "/s.txt");
  EXPECT_EQ(exit, 0) << out;
  EXPECT_EQ(out.find(" s old"), std::string::npos) << out;
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(), 0) << gw.Errors();
  if (tmpfs) umount2(state_.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Fault, GatewayStatusUnwritable,
                         ::testing::Values(StatusFault::kFullTmpfs, StatusFault::kNoDescriptors),
                         [](const auto& info) { return info.param == StatusFault::kFullTmpfs ? "FullTmpfs" : "NoDescriptors"; });

// Draining a share client until it has received something, or the patience is spent.
bool ReceivesBytes(ShareClient& client) {
  for (const auto deadline = Steady::now() + kPatience; Steady::now() < deadline; std::this_thread::sleep_for(10ms))
    if (client.Drain() && !client.received.empty()) return true;
  return false;
}

// Readers named by a host name and by an IPv6 address, each decoded as koru-decode decodes what
// its device sent; share ports on IPv6, "::" taking IPv4 clients too; a name that does not
// resolve is a link failure with its reason.
TEST_F(GatewayE2E, ReadersByNameAndByIpv6AddressAreDecodedAndSharedOverIpv6) {
  Simulator byName({"--device", "ORBX", "--tcp", "0", "--rate", "100", "--count", "150", "--seed", "21", "--log",
                    folder_ + "/name.log"});
  Simulator byV6({"--device", "KVR", "--tcp", "0", "--bind", "::1", "--rate", "100", "--count", "150", "--seed", "22",
                  "--log", folder_ + "/v6.log"});
  ASSERT_GT(byName.Port(), 0);
  ASSERT_GT(byV6.Port(), 0) << "koru-sim cannot listen on ::1 here: " << byV6.Errors();
  const int dual = FreePort(), v6 = FreePort();
  const std::string config = WriteConfig(
      Format("[READER byname]\nTCP=localhost:%d\nREADER MODE=ORBX\nSHARE PORT=%d\nSHARE ADDRESS=::\n", byName.Port(), dual) +
      Format("[READER byv6]\nTCP=[::1]:%d\nREADER MODE=KVR\nSHARE PORT=%d\nSHARE ADDRESS=::1\n", byV6.Port(), v6) +
      "[READER nohost]\nTCP=koru-test.invalid:10001\nREADER MODE=ORBX\n");
  ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);  // a name server that does not answer is given up soon
  Gateway gw({"--config", config});
  ::unsetenv("RES_OPTIONS");
  ASSERT_TRUE(gw.WaitFor("byname: up"));
  ASSERT_TRUE(gw.WaitFor("byv6: up"));
  ShareClient overIpv4(dual);
  ShareClient overIpv6(ShareClient::Ipv6Loopback{}, v6);
  EXPECT_TRUE(gw.WaitFor("byname: share client 127.0.0.1:"));
  EXPECT_TRUE(gw.WaitFor("byv6: share client [::1]:"));
  EXPECT_TRUE(ReceivesBytes(overIpv4));
  EXPECT_TRUE(ReceivesBytes(overIpv6));
  ASSERT_TRUE(WaitForFrames(state_, {{"byname", 150}, {"byv6", 150}}));
  ASSERT_TRUE(gw.WaitFor("nohost: cannot connect: koru-test.invalid: "));
  const std::string failure = gw.Errors().substr(gw.Errors().find("nohost: cannot connect: "));
  EXPECT_TRUE(failure.rfind("nohost: cannot connect: koru-test.invalid: no such host; trying again", 0) == 0 ||
              failure.rfind("nohost: cannot connect: koru-test.invalid: temporary failure in name resolution; trying again", 0) == 0)
      << failure;
  const std::string status = test::ReadFile(state_ + "/koru-gateway.status");
  EXPECT_NE(status.find(Format("localhost:%d", byName.Port())), std::string::npos) << status;
  EXPECT_NE(status.find(Format("[::1]:%d", byV6.Port())), std::string::npos) << status;
  EXPECT_NE(status.find("koru-test.invalid:10001 (koru-test.invalid: "), std::string::npos) << status;
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(), 0) << gw.Errors();
  EXPECT_EQ(DailyLog(state_, "byname"), Reference(folder_, folder_ + "/name.log", "ORBX", false));
  EXPECT_EQ(DailyLog(state_, "byv6"), Reference(folder_, folder_ + "/v6.log", "KVR", false));
}

// A UDP socket standing for a name server that never answers, with the queries it got.
class SilentNameServer {
 public:
  explicit SilentNameServer(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentNameServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  // The queries received so far that ask about `label` (its first label, as DNS writes it).
  size_t QueriesFor(const std::string& label) {
    char packet[512];
    ssize_t n;
    while ((n = ::recv(fd_, packet, sizeof packet, MSG_DONTWAIT)) > 0)
      if (std::string(packet, size_t(n)).find(char(label.size()) + label) != std::string::npos) ++seen_;
    return seen_;
  }

 private:
  int fd_ = -1;
  size_t seen_ = 0;
};

// A lookup that waits on a name server holds neither the loop (another reader's share client is
// taken and served meanwhile) nor the readers that follow, and neither does the broker's; it
// ends as a link failure with its reason when the connect's time is up, and is made again at the
// next attempt. A name of two addresses is connected through whichever of them answers.
TEST_F(GatewayE2E, ALookupThatHangsHoldsNeitherTheLoopNorTheOtherReadersAndIsMadeAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "a name server of its own needs port 53 and a mount namespace: root";
  SilentNameServer dns("127.0.0.57");
  if (!dns.Ok()) GTEST_SKIP() << "127.0.0.57:53 cannot be bound here: " << strerror(errno);
  test::WriteFile(folder_ + "/resolv.conf", "nameserver 127.0.0.57\noptions timeout:6 attempts:1\n");
  test::WriteFile(folder_ + "/hosts", "127.0.0.1 localhost\n::1 both.test\n127.0.0.1 both.test\n");
  test::WriteFile(folder_ + "/nsswitch.conf", "hosts: files dns\n");
  Simulator near({"--device", "ORBX", "--tcp", "0", "--rate", "50", "--seed", "31"});
  Simulator on4({"--device", "ORBX", "--tcp", "0", "--rate", "10", "--seed", "32"});
  Simulator on6({"--device", "ORBX", "--tcp", "0", "--bind", "::1", "--rate", "10", "--seed", "33"});
  for (Simulator* sim : {&near, &on4, &on6}) ASSERT_GT(sim->Port(), 0) << sim->Errors();
  const int share = FreePort();
  const std::string config = WriteConfig(
      "[READER slow]\nTCP=slow.invalid:10001\nREADER MODE=ORBX\n" +
      TcpReader("near", near.Port(), "ORBX", Format("SHARE PORT=%d\n", share)) +
      Format("[READER both4]\nTCP=both.test:%d\nREADER MODE=ORBX\n", on4.Port()) +
      Format("[READER both6]\nTCP=both.test:%d\nREADER MODE=ORBX\n", on6.Port()) +
      "[MQTT]\nHOST=broker.invalid\n");
  const std::string run = "mount --bind " + folder_ + "/resolv.conf /etc/resolv.conf && mount --bind " + folder_ +
                          "/hosts /etc/hosts && mount --bind " + folder_ + "/nsswitch.conf /etc/nsswitch.conf && exec " +
                          KORU_GATEWAY_PATH + " --config " + config;
  Gateway gw("/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c", run});
  if (!gw.WaitFor("koru-gateway: koru-gateway ")) GTEST_SKIP() << "no mount namespace here: " << gw.Errors();
  ASSERT_TRUE(gw.WaitFor("near: up"));
  ShareClient client(share);
  ASSERT_TRUE(gw.WaitFor("near: share client 127.0.0.1:"));
  EXPECT_TRUE(ReceivesBytes(client));
  EXPECT_TRUE(gw.WaitFor("both4: up"));
  EXPECT_TRUE(gw.WaitFor("both6: up"));
  // The lookup outlasts the connect's time: the reason says who did not answer.
  ASSERT_TRUE(gw.WaitFor("slow: cannot connect: slow.invalid: no answer from the name server within 5 s; trying again"));
  const size_t firstAttempt = dns.QueriesFor("slow");
  EXPECT_GT(firstAttempt, 0u);
  ASSERT_TRUE(gw.WaitFor("mqtt: broker broker.invalid:1883 not reached"));
  const std::string& journal = gw.Errors();
  // Everything else went on while the lookups waited.
  EXPECT_LT(journal.find("near: share client"), journal.find("slow: cannot connect"));
  EXPECT_LT(journal.find("both6: up"), journal.find("slow: cannot connect"));
  EXPECT_LT(journal.find("near: up"), journal.find("mqtt: broker broker.invalid:1883 not reached"));
  // The next attempt asks again, silently.
  const auto deadline = Steady::now() + kPatience;
  while (dns.QueriesFor("slow") == firstAttempt && Steady::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_GT(dns.QueriesFor("slow"), firstAttempt);
  EXPECT_EQ(gw.Count("slow: cannot connect"), 1u);
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(), 0) << gw.Errors();
}

// A gateway killed while it held a pseudo-terminal reader leaves no lock behind: started again,
// it opens the device. Run unprivileged: root's privilege would pass any lock.
TEST_F(GatewayE2E, AKilledGatewaysSerialLockIsTakenOverWhenItStartsAgain) {
  constexpr uid_t kNobody = 65534;
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  pty.CloseSlave();
  const std::string config = WriteConfig("[READER tty]\nSERIAL PORT=" + pty.Path() + "\nREADER MODE=ORBX\n");
  std::string program = KORU_GATEWAY_PATH;
  std::vector<std::string> args = {"--config", config};
  if (geteuid() == 0) {
    ASSERT_EQ(::mkdir(state_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(state_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(pty.Path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(config.c_str(), 0644), 0);
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", KORU_GATEWAY_PATH});
    program = "/usr/bin/setpriv";
  }
  {
    Gateway killed(program, args);
    ASSERT_TRUE(killed.WaitFor("tty: up"));
    killed.Signal(SIGKILL);
    ASSERT_EQ(killed.Wait(), 128 + SIGKILL);
  }
  Gateway again(program, args);
  ASSERT_TRUE(again.WaitFor("tty: up"));
  EXPECT_EQ(again.Count("busy"), 0u) << again.Errors();
  ASSERT_TRUE(pty.Write("[0101][35E07F01]"));
  EXPECT_TRUE(WaitForFrames(state_, {{"tty", 2}}));
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0) << again.Errors();
}

TEST(GatewayService, TheUnitPassesSystemdsVerification) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze here";
  // The unit as installed, its program where this build put it.
  const std::string folder = test::MakeTempFolder();
  std::string unit = test::ReadFile(KORU_GATEWAY_UNIT);
  ASSERT_NE(unit.find("ExecStart=/usr/bin/koru-gateway"), std::string::npos);
  for (size_t at; (at = unit.find("/usr/bin/koru-gateway")) != std::string::npos;)
    unit.replace(at, std::string("/usr/bin/koru-gateway").size(), KORU_GATEWAY_PATH);
  for (const char* wanted : {"Type=notify", "WatchdogSec=", "NoNewPrivileges=yes", "ProtectSystem=strict",
                             "PrivateTmp=yes", "StateDirectory=koru-gateway", "DynamicUser=yes", "User=koru",
                             "SupplementaryGroups=dialout", "AF_INET AF_INET6",
                             "LoadCredential=mqtt:/etc/koru/mqtt.cred", "ExecReload=/bin/kill -HUP $MAINPID"})
    EXPECT_NE(unit.find(wanted), std::string::npos) << wanted;
  test::WriteFile(folder + "/koru-gateway.service", unit);
  // The manual page is not installed where the test runs.
  ChildProcess verify("/usr/bin/systemd-analyze", {"verify", "--man=no", folder + "/koru-gateway.service"});
  EXPECT_EQ(verify.Wait(30s), 0) << verify.Errors();
  // Its own lines only: other units of this machine may have faults of their own.
  for (const std::string& line : SplitLines(verify.Errors()))
    EXPECT_EQ(line.find("koru-gateway.service"), std::string::npos) << line;
  test::RemoveFolder(folder);
}

// Room runs out under the log: a small tmpfs as the state folder (when this process may mount
// one), or a file size limit on the gateway.
enum class FullDisk { kSmallTmpfs, kFileSizeLimit };

class GatewayFullDisk : public GatewayE2E, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(GatewayFullDisk, IsReportedOnceRetriedAndTheLogGoesOnWhenRoomComesBack) {
  ::mkdir(state_.c_str(), 0755);
  const bool tmpfs = GetParam() == FullDisk::kSmallTmpfs;
  if (tmpfs) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("koru-gw-full", state_.c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here (" << strerror(errno) << "); the size limit covers it";
    test::WriteFile(state_ + "/ballast", std::string(236 * 1024, 'b'));
  }
  Simulator sim({"--device", "ORBX", "--tcp", "0", "--rate", "400", "--count", "3000", "--seed", "10", "--log",
                 folder_ + "/r.log"});
  const std::string config = WriteConfig(TcpReader("r", sim.Port(), "ORBX"));
  Gateway gw({"--config", config});
  ASSERT_TRUE(gw.WaitFor("r: up"));
  if (!tmpfs) {
    rlimit small{16 * 1024, RLIM_INFINITY};
    ASSERT_EQ(prlimit(gw.Pid(), RLIMIT_FSIZE, &small, nullptr), 0);
  }
  const std::string reason = tmpfs ? "no space left on device" : "file too large";
  ASSERT_TRUE(gw.WaitFor("r: log " + state_ + "/r_"));
  EXPECT_TRUE(gw.WaitFor(" stopped: " + reason + "; trying again every 5 s"));
  std::this_thread::sleep_for(1500ms);  // writes go on failing meanwhile
  EXPECT_EQ(gw.Count(" stopped: "), 1u) << "reported once";
  if (tmpfs) {
    ASSERT_EQ(::unlink((state_ + "/ballast").c_str()), 0);
  } else {
    rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(gw.Pid(), RLIMIT_FSIZE, &none, nullptr), 0);
  }
  ASSERT_TRUE(gw.WaitFor(" resumed: ", 1, 10s));
  ASSERT_TRUE(WaitForFrames(state_, {{"r", 3000}}, 20s));
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(), 0) << gw.Errors();
  const std::string logged = DailyLog(state_, "r");
  if (tmpfs) umount2(state_.c_str(), MNT_DETACH);
  // The file: whole lines of the reference up to the stop, the line that says how many lines
  // were not logged, then the reference's lines again from where the log resumed, to its end.
  const std::vector<std::string> ref = SplitLines(Reference(folder_, folder_ + "/r.log", "ORBX", false));
  const std::vector<std::string> got = SplitLines(logged);
  size_t notice = got.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i].find(";Logging to " + state_ + "/r_") != std::string::npos) notice = i;
  ASSERT_LT(notice, got.size()) << "no resume line in the log";
  EXPECT_NE(got[notice].find(" resumed: "), std::string::npos);
  EXPECT_NE(got[notice].find("(" + reason + ")"), std::string::npos) << got[notice];
  for (size_t i = 0; i < notice; ++i) ASSERT_EQ(got[i], ref[i]) << "line " << i;
  const size_t tail = got.size() - notice - 1;
  ASSERT_GT(tail, 100u);
  ASSERT_LE(tail, ref.size());
  EXPECT_TRUE(std::equal(got.end() - long(tail), got.end(), ref.end() - long(tail)));
  const size_t lost = ref.size() - notice - tail;
  EXPECT_NE(got[notice].find(Format(" resumed: %zu line", lost)), std::string::npos) << got[notice];
}

INSTANTIATE_TEST_SUITE_P(Room, GatewayFullDisk, ::testing::Values(FullDisk::kSmallTmpfs, FullDisk::kFileSizeLimit),
                         [](const auto& info) { return info.param == FullDisk::kSmallTmpfs ? "SmallTmpfs" : "FileSizeLimit"; });

}  // namespace
}  // namespace koru::e2e
