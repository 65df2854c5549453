// The koru-sim program itself, over loopback TCP and a real pseudo-terminal. Waits are bounded
// by deadlines that only guard against a hung program; nothing here measures time.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

using namespace koru::sim::test;

TEST(SimProgram, SendsFramesAndAnswersOverTcp) {
  SimProcess sim({"--device", "ORBX", "--tcp", "0", "--rate", "50", "--seed", "3"});
  const int fd = Connect(sim.Port());
  std::string buffer;
  const auto frames = ReadFrames(fd, buffer, 5);
  ASSERT_EQ(frames.size(), 5u);
  for (const auto& frame : frames) EXPECT_TRUE(AllHexPayload(frame, {4, 8})) << frame;

  // The answer comes among the traffic, whole.
  SendText(fd, "[010101]");
  // Reads on until a frame equals the expected answer, so the answer may arrive after any number
  // of traffic frames; if the deadline passes first, back() is just the last frame and the check
  // fails.
  const auto more = ReadFrames(fd, buffer, 1000, "[010101]");
  ASSERT_FALSE(more.empty());
  EXPECT_EQ(more.back(), "[010101]");
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(SimProgram, KvrDialogueIsLoggedAndCounted) {
  TempDir dir;
  const std::string log = dir / "sim.log";
  // Rate 0 sends no traffic, so every frame read back is an answer; the exit statistics later
  // confirm frames=0.
  SimProcess sim({"--device", "KVR", "--tcp", "0", "--rate", "0", "--log", log, "--stats"});
  const int fd = Connect(sim.Port());
  // The first order is split over two writes, so the program must join bytes across reads before
  // it can answer "[010001]".
  SendText(fd, "[0100");
  SendText(fd, "01]xyz(0100)[020401]");
  SendText(fd, "[9BA501][F112345601]");
  std::string received;
  // Five answers for five orders; "xyz" between orders gets none and is counted as the one ignored
  // input.
  const auto answers = ReadFrames(fd, received, 5);
  EXPECT_EQ(answers, (std::vector<std::string>{"[0102]", "[0102]", "[OK0204]", "[OK9BA5]", "[F0123456]"}));

  sim.Signal(SIGUSR1);
  // ErrorsUntil stops at "connections=1", which is on the counter line that SIGUSR1 prints, and
  // that same line must also show the order counts.
  EXPECT_NE(sim.ErrorsUntil("connections=1").find("orders=5 ignored=1"), std::string::npos) << sim.Errors();
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
  // --stats prints the counters once more on exit.
  const std::string errors = sim.Errors();
  const std::string stats = "frames=0 answers=5 orders=5 ignored=1 radio_tests=0 acks=0 commits=1";
  ASSERT_NE(errors.find(stats), std::string::npos) << errors;
  // The second search starts one past the first match, so it passes only when the counter line is
  // printed twice: once for SIGUSR1 and once on exit.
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
  // Connect returns once the kernel queues the connection, before the program accepts it; the
  // second client gets frames only after the first one closes.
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
  // 20000 frames at this rate fill socket buffers; any frame cut or merged across writes would
  // fail the ten-digit check.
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
  // The trailing space keeps a count such as 200000 from matching.
  EXPECT_NE(sim.Errors().find("frames=20000 "), std::string::npos) << sim.Errors();
}

TEST(SimProgram, ZoltOverPtyCountsRadioAcknowledgements) {
  TempDir dir;
  const std::string link = dir / "zolt";
  SimProcess sim({"--device", "ZOLT", "--pty", "--link", link, "--rate", "60", "--seed", "5", "--stats"});
  // With --pty the announcement is the terminal's path rather than a port, and --link must name a
  // symlink to it.
  const std::string path = sim.Announcement();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  EXPECT_EQ(std::filesystem::read_symlink(link), path);

  // Raw mode keeps the terminal from changing bytes, since binary frames may contain any value.
  const int fd = OpenRaw(link);
  ASSERT_GE(fd, 0);
  std::string buffer, test;
  for (int i = 0; i < 200 && test.empty(); ++i) {
    // Binary ZOLT frames are cut on the bytes 0x5B and 0x5D; a radio link test is five bytes:
    // marker, 08, 02, one info byte, marker.
    const auto frames = ReadFrames(fd, buffer, 1, {}, '\x5B', '\x5D');
    ASSERT_EQ(frames.size(), 1u);
    const std::string& f = frames[0];
    if (f.size() == 5 && f[1] == '\x08' && f[2] == '\x02') test = f;
  }
  ASSERT_FALSE(test.empty()) << "no radio link test";
  char info[3];
  std::snprintf(info, sizeof info, "%02X", static_cast<unsigned char>(test[3]));
  // The acknowledgement is sent as ASCII hexadecimal, with the info byte written as two digits.
  SendText(fd, std::string("[0803") + info + "]");
  // StatsShow keeps sending SIGUSR1 because the acknowledgement may not have been handled when the
  // first counter line is printed.
  EXPECT_TRUE(sim.StatsShow("acks=1")) << sim.Errors();
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
  // symlink_status checks the link itself, so the test passes only if the program removed the link
  // on exit, whether or not its target is gone.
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
    // The first byte after each open must start a frame; bytes left over from the previous reader
    // would fail this.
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
    // The log's close lines count the ends of connections seen so far; poll with no descriptors
    // serves as a 20 ms sleep between reads of the log.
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
  // Exit code 0 means help on stdout; 2 means a usage error and 1 a failure at run time, both on
  // stderr.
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
    // Each case's program ends by itself, so Wait returns its exit code; -1 means the program was
    // still running at the deadline.
    SimProcess sim(c.args);
    EXPECT_EQ(sim.Wait(), c.exitCode) << c.text;
    EXPECT_NE((c.exitCode == 0 ? sim.Output() : sim.Errors()).find(c.text), std::string::npos)
        << sim.Output() << sim.Errors();
  }
}

TEST(SimProgram, BusyPortIsAnError) {
  SimProcess first({"--device", "WQ", "--tcp", "0", "--rate", "0"});
  const std::string port = std::to_string(first.Port());
  // The second program asks for the port the first one announced, so listening must fail; exit
  // code 1 and the message carry the address.
  SimProcess second({"--device", "WQ", "--tcp", port});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Errors().find("cannot listen on 127.0.0.1:" + port), std::string::npos) << second.Errors();
  EXPECT_EQ(first.Terminate(), 0);
}

}  // namespace
