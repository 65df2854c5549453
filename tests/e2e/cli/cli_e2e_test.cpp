// `koru --tcp HOST:PORT --log` and `koru --serial PATH --speed N --log`: the program starts
// connected, logs what the device sends, and leaves KORU.cfg as it was.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "e2e_support.h"
#include "fakes.h"

namespace koru::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// KORU.cfg content with CRLF line ends. TearDown compares the file byte for byte against this
// text, so any rewrite of it fails the test.
constexpr const char* kSettings =
    "[CONNECTION]\r\nSERIAL PORT=COM1\r\nSERIAL SPEED=9600\r\nCONNECTION=SERIAL\r\n"
    "IP ADDRESS=192.168.1.100\r\nIP PORT=10001\r\n";

// koru in its own program folder, offscreen.
class Koru : public ChildProcess {
 public:
  // Runs koru through sh so it can cd into the folder and set the offscreen platform first.
  // Because of exec, the shell becomes koru, so Signal and Wait act on koru itself; its stderr is
  // discarded.
  Koru(const std::string& folder, const std::string& args)
      : ChildProcess("/bin/sh", {"-c", "cd '" + folder + "' && QT_QPA_PLATFORM=offscreen exec '" +
                                           KORU_PATH + "' " + args + " 2>/dev/null"}) {}
};

// The text of every CSV log in the folder.
std::string Logs(const std::string& folder) {
  std::string all;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".csv") all += test::ReadFile(entry.path().string());
  return all;
}

// Polls every 20 ms until done or the limit passes, then checks once more so a condition met right
// at the deadline still counts.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class KoruCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = test::MakeTempFolder();
    test::WriteFile(folder + "/KORU.cfg", kSettings);
  }
  void TearDown() override {
    EXPECT_EQ(test::ReadFile(folder + "/KORU.cfg"), kSettings);  // this run's link is not stored
    test::RemoveFolder(folder);
  }
  std::string folder;
};

TEST_F(KoruCommandLine, TcpConnectsAtStartAndLogs) {
  // Binds to loopback with port 0 so the kernel picks a free port, which getsockname reads back
  // for koru's --tcp argument.
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(server, 1), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&a), &length), 0);
  Koru koru(folder, "--tcp 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " --log");
  pollfd p{server, POLLIN, 0};
  // poll returns 1 once the listening socket has a pending connection, showing koru connected at
  // start, or 0 after 20 s.
  ASSERT_EQ(poll(&p, 1, 20000), 1) << "koru did not connect";
  int conn = ::accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  const std::string frame = "[CLI-TCP-0105FF12]";
  // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
  ASSERT_EQ(::send(conn, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
  EXPECT_TRUE(WaitFor([&] { return Logs(folder).find(frame) != std::string::npos; }))
      << Logs(folder);
  // koru is killed rather than asked to quit; TearDown then checks KORU.cfg as it is left on disk.
  koru.Signal(SIGKILL);
  koru.Wait();
  ::close(conn);
  ::close(server);
}

TEST_F(KoruCommandLine, SerialConnectsAtStartAtAnySpeedAndLogs) {
  const std::string device = folder + "/dev", peer = folder + "/peer";
  // socat joins two ptys: koru opens one through its link path, and the test writes into the
  // other.
  ChildProcess socat("/usr/bin/socat", {"pty,raw,echo=0,link=" + device, "pty,raw,echo=0,link=" + peer});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(device) && fs::exists(peer); }, 5s))
      << "socat is needed (scripts/setup.sh)";
  // 250000 is not one of the usual serial rates, so logging at it shows the speed is accepted as
  // given.
  Koru koru(folder, "--serial '" + device + "' --speed 250000 --log");
  int fd = ::open(peer.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // Until koru has opened the port, what the peer writes may be lost: write until it is logged.
  const std::string frame = "[CLI-PTY-0105FF12]";
  EXPECT_TRUE(WaitFor([&] {
    if (Logs(folder).find(frame) != std::string::npos) return true;
    // A failed write ends this try with false so polling goes on; each successful write is
    // followed by a 200 ms pause for koru to log it.
    if (::write(fd, frame.data(), frame.size()) != ssize_t(frame.size())) return false;
    std::this_thread::sleep_for(200ms);
    return false;
  })) << Logs(folder);
  koru.Signal(SIGKILL);
  koru.Wait();
  ::close(fd);
}

}  // namespace
}  // namespace koru::e2e
