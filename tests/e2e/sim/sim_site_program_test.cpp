// koru-sim playing a whole site in one process, and replaying captures, over loopback TCP and
// real pseudo-terminals. Only the replay's gaps are timed, and only from below (a chunk never
// leaves before its time) with a wide margin above.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

using namespace koru::sim::test;
namespace fs = std::filesystem;

// One announcement from the program's standard output, split into the device's name, its kind and
// where it can be reached.
struct ReadyLine {
  std::string name, kind, where;  // where: "listening on 127.0.0.1:PORT" or a pty path
  uint16_t Port() const {
    const size_t colon = where.rfind(':');
    return where.rfind("listening on 127.0.0.1:", 0) == 0 ? static_cast<uint16_t>(std::stoi(where.substr(colon + 1)))
                                                          : 0;
  }
};

// Waits for `count` lines and splits each at its first two spaces, so everything after the second
// space, spaces included, becomes `where`. A line with fewer than two spaces is recorded as a
// failure and skipped, so the result can be shorter than `count`; callers check the size with
// ASSERT_EQ before indexing.
std::vector<ReadyLine> Ready(SimProcess& sim, size_t count) {
  std::vector<ReadyLine> ready;
  for (const std::string& line : sim.Lines(count)) {
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) {
      ADD_FAILURE() << "not a ready line: " << line;
      continue;
    }
    ready.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return ready;
}

// Binary mode writes the text byte for byte, with no newline translation. The stream closes at the
// end of the function, so the file is complete before the program is started on it.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Everything `fd` delivers until `size` bytes are in, or the deadline.
std::string ReadBytes(int fd, size_t size) {
  std::string bytes;
  const auto deadline = Clock::now() + kPatience;
  // ReadSome appends to `bytes`. The loop ends at `size` bytes or when ReadSome returns false, so
  // the result may be short and callers compare it whole against what they expect.
  while (bytes.size() < size && ReadSome(fd, bytes, deadline)) {
  }
  return bytes;
}

// True for any byte outside printable ASCII 0x20..0x7E. Where `char` is signed, bytes 0x80 and up
// are negative and are caught by `c < 0x20`.
bool HasBinaryByte(const std::string& frame) {
  return std::any_of(frame.begin(), frame.end(), [](char c) { return c < 0x20 || c > 0x7E; });
}

// The counters of one device in the stats lines ("device=NAME kind=KIND frames=...").
std::string StatsOf(const std::string& errors, const std::string& device) {
  // rfind takes the device's last report, so the latest counters win when stats lines repeat. The
  // trailing space stops "dock-1" from matching "dock-10". With no trailing newline, npos - at
  // makes substr take the rest of the text, and an unknown device gives an empty string.
  const size_t at = errors.rfind("device=" + device + " ");
  return at == std::string::npos ? std::string() : errors.substr(at, errors.find('\n', at) - at);
}

// TCP=0 asks for a free port, so the ports are read from the ready lines. The two pty devices get
// the PTY= paths as symlinks to their pseudo-terminals.
TEST(SimSite, KindsOverTcpAndPtysInOneProcess) {
  TempDir dir;
  WriteText(dir / "site.ini",
            "[dock-1]\nDEVICE=ORBX\nTCP=0\nRATE=40\nSEED=1\n"
            "[gate]\nDEVICE=KVR\nTCP=0\nRATE=40\n"
            "[worker]\nDEVICE=ZOLT\nPTY=" + (dir / "zolt") + "\nRATE=60\n"
            "[cold-room]\nDEVICE=TEMPERATURE\nPTY=" + (dir / "temp") + "\nRATE=40\n");
  // --seed 9 only applies to sections without SEED. The log checks below expect seed=1 for dock-1
  // (its own) and seed=10 for gate, the second device, whose seed is --seed plus its device
  // number.
  SimProcess sim({"--site", dir / "site.ini", "--log", dir / "logs", "--seed", "9", "--stats"});
  // Ready lines come in site-file order; the loop over `named` relies on this.
  const std::vector<ReadyLine> ready = Ready(sim, 4);
  ASSERT_EQ(ready.size(), 4u) << sim.Output() << sim.Errors();
  const std::vector<std::pair<std::string, std::string>> named = {
      {"dock-1", "ORBX"}, {"gate", "KVR"}, {"worker", "ZOLT"}, {"cold-room", "TEMPERATURE"}};
  for (size_t i = 0; i < named.size(); ++i) {
    EXPECT_EQ(ready[i].name, named[i].first);
    EXPECT_EQ(ready[i].kind, named[i].second);
  }
  ASSERT_NE(ready[0].Port(), 0);
  ASSERT_NE(ready[1].Port(), 0);
  EXPECT_NE(ready[0].Port(), ready[1].Port());
  EXPECT_EQ(fs::read_symlink(dir / "zolt"), ready[2].where);
  EXPECT_EQ(fs::read_symlink(dir / "temp"), ready[3].where);

  const int orbx = Connect(ready[0].Port());
  const int kvr = Connect(ready[1].Port());
  const int zolt = OpenRaw(dir / "zolt");
  const int temp = OpenRaw(dir / "temp");
  ASSERT_GE(zolt, 0);
  ASSERT_GE(temp, 0);

  // Each sends the frames of its own kind...
  std::string orbxBuffer, kvrBuffer, zoltBuffer, tempBuffer;
  for (const auto& frame : ReadFrames(orbx, orbxBuffer, 3)) EXPECT_TRUE(AllHexPayload(frame, {4, 8})) << frame;
  for (const auto& frame : ReadFrames(kvr, kvrBuffer, 3)) EXPECT_TRUE(AllHexPayload(frame, {10})) << frame;
  for (const auto& frame : ReadFrames(temp, tempBuffer, 3)) EXPECT_TRUE(AllHexPayload(frame, {10})) << frame;
  // Scans up to 300 ZOLT frames for the one this test takes as a radio link test: five bytes, with
  // '\x08' and '\x02' at positions 1 and 2. The delimiter arguments make ReadFrames cut binary
  // frames. Every frame must hold a non-printable byte.
  std::string radioTest;
  for (int i = 0; i < 300 && radioTest.empty(); ++i) {
    const auto frames = ReadFrames(zolt, zoltBuffer, 1, {}, '\x5B', '\x5D');
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(HasBinaryByte(frames[0])) << "ZOLT frames are binary";
    if (frames[0].size() == 5 && frames[0][1] == '\x08' && frames[0][2] == '\x02') radioTest = frames[0];
  }
  ASSERT_FALSE(radioTest.empty()) << "no radio link test";

  // ... and answers its own orders, each on its own link.
  SendText(orbx, "[010101]");
  SendText(kvr, "[010001]");
  char info[3];
  // Two hex digits and the NUL fit in three chars. The unsigned char cast keeps a high byte from
  // printing as a sign-extended negative value. Byte 3 of the radio test is echoed in the ZOLT
  // order.
  std::snprintf(info, sizeof info, "%02X", static_cast<unsigned char>(radioTest[3]));
  SendText(zolt, std::string("[0803") + info + "]");
  SendText(temp, "[010001]");
  // Only ORBX and KVR answer with frames; the checks below count ZOLT's reply as an ack and
  // TEMPERATURE's order as ignored.
  EXPECT_EQ(ReadFrames(orbx, orbxBuffer, 1000, "[010101]").back(), "[010101]");
  EXPECT_EQ(ReadFrames(kvr, kvrBuffer, 1000, "[0102]").back(), "[0102]");

  // The counters, per device and in total.
  ASSERT_TRUE(sim.StatsShow("device=cold-room kind=TEMPERATURE frames=")) << sim.Errors();
  ASSERT_TRUE(sim.StatsShow("total devices=4 ")) << sim.Errors();
  ASSERT_TRUE(sim.StatsShow("answers=2 orders=4 ignored=1 ")) << sim.Errors();
  const std::string errors = sim.Errors();
  EXPECT_NE(StatsOf(errors, "dock-1").find("answers=1 orders=1 ignored=0"), std::string::npos) << errors;
  EXPECT_NE(StatsOf(errors, "gate").find("answers=1 orders=1 ignored=0"), std::string::npos) << errors;
  EXPECT_NE(StatsOf(errors, "worker").find("orders=1 ignored=0 radio_tests="), std::string::npos) << errors;
  EXPECT_NE(StatsOf(errors, "worker").find(" acks=1 "), std::string::npos) << errors;
  EXPECT_NE(StatsOf(errors, "cold-room").find("answers=0 orders=1 ignored=1"), std::string::npos) << errors;

  // The logs are read only after Terminate, so each file holds the whole run.
  for (int fd : {orbx, kvr, zolt, temp}) close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
  // Each device logs to a file of its own; seeds follow --seed unless the file gives one.
  EXPECT_NE(ReadFile(dir / "logs/dock-1.log").find("-- start device=ORBX name=dock-1 listening on "),
            std::string::npos);
  EXPECT_NE(ReadFile(dir / "logs/dock-1.log").find(" seed=1\n"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "logs/gate.log").find(" RX [010001]\n"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "logs/gate.log").find(" seed=10\n"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "logs/worker.log").find("-- start device=ZOLT name=worker /dev/pts/"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "logs/cold-room.log").find("ignored: this reader takes no orders"), std::string::npos);
}

// Frames of the first `count` frames a TCP device sends, read to the end of its run.
std::vector<std::string> FramesOf(uint16_t port, size_t count) {
  // Each call opens a fresh connection, so a device's frames are read from the start of a new
  // client's stream.
  const int fd = Connect(port);
  std::string buffer;
  auto frames = ReadFrames(fd, buffer, count);
  close(fd);
  return frames;
}

TEST(SimSite, DevicesOfOneKindOverTcpEachWithItsOwnSeed) {
  // Three ORBX devices from one command line are named ORBX-1 to ORBX-3. Each gets --seed plus its
  // device number, counted from 0, so ORBX-2 runs on seed 11.
  SimProcess sim({"--device", "ORBX", "--devices", "3", "--tcp", "0", "--seed", "10", "--rate", "200"});
  const std::vector<ReadyLine> ready = Ready(sim, 3);
  ASSERT_EQ(ready.size(), 3u) << sim.Output() << sim.Errors();
  std::vector<std::vector<std::string>> frames;
  for (size_t i = 0; i < ready.size(); ++i) {
    EXPECT_EQ(ready[i].name, "ORBX-" + std::to_string(i + 1));
    EXPECT_EQ(ready[i].kind, "ORBX");
    ASSERT_NE(ready[i].Port(), 0) << ready[i].where;
    frames.push_back(FramesOf(ready[i].Port(), 20));
    ASSERT_EQ(frames.back().size(), 20u);
  }
  // Different seeds must give different frame sequences; neighbours are compared, not all pairs.
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_NE(frames[1], frames[2]);
  EXPECT_EQ(sim.Terminate(), 0);

  // Device 2 of the site plays what a single device with seed 11 plays.
  SimProcess single({"--device", "ORBX", "--tcp", "0", "--seed", "11", "--rate", "200"});
  EXPECT_EQ(FramesOf(single.Port(), 20), frames[1]);
  EXPECT_EQ(single.Terminate(), 0);
}

TEST(SimSite, DevicesOfOneKindOverPtysWithTheirLinks) {
  TempDir dir;
  // --link dir/hum gives each device its own link: the device number is appended with a dash
  // (hum-1, hum-2).
  SimProcess sim({"--device", "HUMIDITY", "--devices", "2", "--pty", "--link", dir / "hum", "--rate", "100"});
  const std::vector<ReadyLine> ready = Ready(sim, 2);
  ASSERT_EQ(ready.size(), 2u) << sim.Output() << sim.Errors();
  for (size_t i = 0; i < ready.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ready[i].name, "HUMIDITY-" + std::to_string(i + 1));
    ASSERT_EQ(ready[i].where.rfind("/dev/pts/", 0), 0u) << ready[i].where;
    const std::string link = dir / ("hum-" + std::to_string(i + 1));
    EXPECT_EQ(fs::read_symlink(link), ready[i].where);
    const int fd = OpenRaw(link);
    ASSERT_GE(fd, 0);
    std::string buffer;
    const auto frames = ReadFrames(fd, buffer, 3);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames) EXPECT_TRUE(AllHexPayload(frame, {10})) << frame;
    close(fd);
  }
  EXPECT_EQ(sim.Terminate(), 0);
  // symlink_status looks at the link itself rather than its target, so this checks that the link
  // was removed at exit, not just left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "hum-1")));
}

TEST(SimSite, SigUsr2UnplugsAndReplugsEveryDevice) {
  TempDir dir;
  // One TCP device and one pty device, so a single SIGUSR2 must cut both kinds of link.
  WriteText(dir / "site.ini",
            "[a]\nDEVICE=KVR\nTCP=0\nRATE=50\n[b]\nDEVICE=RUX\nPTY=" + (dir / "rux") + "\nRATE=50\n");
  SimProcess sim({"--site", dir / "site.ini", "--log", dir / "logs"});
  const std::vector<ReadyLine> ready = Ready(sim, 2);
  ASSERT_EQ(ready.size(), 2u) << sim.Output() << sim.Errors();
  const uint16_t port = ready[0].Port();
  const int client = Connect(port);
  std::string buffer;
  ASSERT_EQ(ReadFrames(client, buffer, 1).size(), 1u);

  sim.Signal(SIGUSR2);
  // The client's stream ends; the pty's link goes (the devices are cut in order, so the port
  // is closed by then) and the port refuses.
  const auto deadline = Clock::now() + kPatience;
  // Drains the client until its stream ends or the shared deadline passes.
  while (ReadSome(client, buffer, deadline)) {
  }
  close(client);
  // poll with no descriptors just sleeps 10 ms. This loop uses the same deadline as the drain
  // above.
  while (fs::exists(fs::symlink_status(dir / "rux")) && Clock::now() < deadline) {
    poll(nullptr, 0, 10);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "rux")));
  // Refuses is expected to report that nothing accepts connections on the port while the devices
  // are unplugged.
  EXPECT_TRUE(Refuses(port));

  sim.Signal(SIGUSR2);
  // Back, and said so again: the same port, the link to the new pseudo-terminal.
  const std::vector<ReadyLine> again = Ready(sim, 4);
  ASSERT_EQ(again.size(), 4u) << sim.Output() << sim.Errors();
  EXPECT_EQ(again[2].name, "a");
  // The replugged TCP device binds the same port again rather than a new free one.
  EXPECT_EQ(again[2].Port(), port);
  EXPECT_EQ(again[3].name, "b");
  EXPECT_EQ(fs::read_symlink(dir / "rux"), again[3].where);
  const int back = Connect(port);
  std::string more;
  EXPECT_EQ(ReadFrames(back, more, 2).size(), 2u);
  close(back);
  const int pty = OpenRaw(dir / "rux");
  ASSERT_GE(pty, 0);
  std::string ptyBytes;
  EXPECT_EQ(ReadFrames(pty, ptyBytes, 2).size(), 2u);
  close(pty);
  EXPECT_EQ(sim.Terminate(), 0);
  const std::string log = ReadFile(dir / "logs/a.log");
  // The device's log records both the cut and the restore with its port.
  EXPECT_NE(log.find(" -- close (cut)\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" -- restored listening on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos) << log;
}

using Seconds = std::chrono::duration<double>;

TEST(SimReplay, SendsTheRecordedBytesAtTheRecordedGapsTimesSpeed) {
  TempDir dir;
  // Gaps of 0.4 and 0.8 s, played twice as fast; bytes no line can show as they are.
  WriteText(dir / "capture.log",
            "0.010 -- start device=KVR listening on 127.0.0.1:10001 seed=4\n"
            "3.000 -- open client 127.0.0.1:40000\n"
            "3.000 TX [3A00123401]\n"
            "3.100 RX [010001]\n"
            "3.400 TX a\\x5Cb\\x00\\xFF\\x0D\\x0A\n"
            "4.200 TX [0102]\n"
            "5.000 -- close (end of stream)\n");
  // The TX lines joined; the RX line is not played. The NUL is appended as a char because building
  // a std::string from a C string would stop at it.
  const std::string expected = std::string("[3A00123401]a\\b") + '\0' + "\xFF\r\n[0102]";
  SimProcess sim({"--replay", dir / "capture.log", "--tcp", "0", "--speed", "2", "--log", dir / "replay.log"});
  // Port comes from the program's announcement.
  const uint16_t port = sim.Port();
  // The device's clock starts when it accepts the connection, after connect() returns here:
  // no chunk can arrive before its time counted from this instant.
  const Clock::time_point connected = Clock::now();
  const int fd = Connect(port);
  std::string received;
  std::vector<std::pair<size_t, Clock::time_point>> arrivals;
  const auto deadline = Clock::now() + kPatience;
  while (received.size() < expected.size() && ReadSome(fd, received, deadline)) {
    // Each read records the total byte count received so far and the time it arrived.
    arrivals.emplace_back(received.size(), Clock::now());
  }
  EXPECT_EQ(received, expected);
  // When the end of each chunk had arrived.
  const auto endOf = [&](size_t bytes) {
    for (const auto& [size, at] : arrivals) {
      if (size >= bytes) return Seconds(at - connected).count();
    }
    return -1.0;
  };
  // "[3A00123401]" is 12 bytes and the escaped chunk decodes to 7 (a, backslash, b, NUL, 0xFF, CR,
  // LF). The second chunk was sent 0.4 s after the first (3.400 - 3.000), so 0.2 s at speed 2; the
  // third was sent 1.2 s after it (4.200), so 0.6 s. The 1 ms allows for clock rounding; the 0.5 s
  // above allows for scheduling delay.
  const double second = endOf(12 + 7), third = endOf(expected.size());
  EXPECT_GE(second, 0.2 - 0.001) << "0.4 s at speed 2";
  EXPECT_LT(second, 0.2 + 0.5);
  EXPECT_GE(third, 0.6 - 0.001) << "1.2 s at speed 2";
  EXPECT_LT(third, 0.6 + 0.5);

  // A replay answers nothing; the order is logged.
  SendText(fd, "[010001]");
  EXPECT_TRUE(sim.StatsShow("answers=0 orders=1 ignored=1")) << sim.Errors();
  close(fd);
  // The next client hears it from the start.
  const int next = Connect(port);
  // Each new connection restarts the replay from its first chunk.
  EXPECT_EQ(ReadBytes(next, expected.size()), expected);
  close(next);
  EXPECT_EQ(sim.Terminate(), 0);
  const std::string log = ReadFile(dir / "replay.log");
  EXPECT_NE(log.find("-- start device=KVR listening on 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(" TX a\\x5Cb\\x00\\xFF\\x0D\\x0A\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" -- ignored: a replay sends what it recorded and answers nothing\n"), std::string::npos) << log;
}

TEST(SimReplay, ARecordedBinarySessionPlaysBackByteForByte) {
  TempDir dir;
  std::string sent;
  {
    // Records a ZOLT session with a fixed seed and a fixed number of frames into zolt.log, which
    // the replay then reads as its capture.
    SimProcess zolt({"--device", "ZOLT", "--pty", "--rate", "200", "--count", "30", "--seed", "8", "--log",
                     dir / "zolt.log"});
    const std::string path = zolt.Announcement();
    const int fd = OpenRaw(path);
    ASSERT_GE(fd, 0);
    const auto frames = ReadFrames(fd, sent, 30, {}, '\x5B', '\x5D');
    ASSERT_EQ(frames.size(), 30u);
    // `sent` served as the read buffer and may hold bytes of a frame that is not yet complete. It
    // is rebuilt from the 30 whole frames, which are exactly what the log recorded.
    sent.clear();
    for (const auto& frame : frames) sent += frame;
    close(fd);
    EXPECT_EQ(zolt.Terminate(), 0);
  }
  // At speed 20 the 30 frames recorded at 200 a second arrive well within the read's patience.
  SimProcess replay({"--replay", dir / "zolt.log", "--tcp", "0", "--speed", "20"});
  const int fd = Connect(replay.Port());
  EXPECT_EQ(ReadBytes(fd, sent.size()), sent);
  close(fd);
  EXPECT_EQ(replay.Terminate(), 0);
}

// Refusals end the program with status 2 and one line on standard error naming what is wrong.
TEST(SimProgram, RefusalsAreOneLineNamingTheOptionOrFile) {
  TempDir dir;
  // RATE=lots is not a number; bad.log's second line has an escape cut short at one hex digit.
  WriteText(dir / "bad.ini", "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=lots\n");
  WriteText(dir / "bad.log", "0.0 -- start device=ORBX listening on x seed=1\n0.1 TX [\\x4]\n");
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--device", "ORBX", "--rate", "fast"}, "koru-sim: --rate needs a number of frames per second"},
      {{"--device=ORBX", "--tcp=70000"}, "koru-sim: --tcp needs a port number"},
      {{"--device", "ORBX", "--devices"}, "koru-sim: --devices needs a value"},
      {{"--device", "ORBX", "--colour"}, "koru-sim: unknown option \"--colour\""},
      {{"--site", dir / "missing.ini"}, "koru-sim: --site " + (dir / "missing.ini") + ": no such file"},
      {{"--site", dir / "bad.ini"}, "koru-sim: " + (dir / "bad.ini") + ": [dock] RATE needs a number"},
      {{"--replay", dir / "bad.log"}, "koru-sim: --replay " + (dir / "bad.log") + ": line 2: bad escape"},
  };
  // Each case runs the program to its exit: status 2, standard error starting with the expected
  // line, exactly one newline in it, and nothing on standard output. The --tcp=70000 case also
  // shows the "--option=value" form is read, and that the port is refused for being above 65535.
  for (const auto& c : cases) {
    SimProcess sim(c.args);
    EXPECT_EQ(sim.Wait(), 2) << c.error;
    EXPECT_EQ(sim.Errors().rfind(c.error, 0), 0u) << sim.Errors();
    EXPECT_EQ(std::count(sim.Errors().begin(), sim.Errors().end(), '\n'), 1) << sim.Errors();
    EXPECT_EQ(sim.Output(), "");
  }
}

}  // namespace
