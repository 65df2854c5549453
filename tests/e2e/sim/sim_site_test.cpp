// What a site and a replay are made of, in process: the log's text form and the captures read
// back from it, site files and the device plans of --devices, the replay's schedule.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture.h"
#include "options.h"
#include "site.h"
#include "station.h"

namespace koru::sim {
namespace {

// Copies each chunk's bytes out through ChunkBytes, in capture order.
std::vector<std::string> Chunks(const Capture& capture) {
  std::vector<std::string> chunks;
  for (size_t i = 0; i < capture.chunks.size(); ++i) chunks.emplace_back(capture.ChunkBytes(i));
  return chunks;
}

std::vector<double> Times(const Capture& capture) {
  std::vector<double> times;
  for (const Capture::Chunk& chunk : capture.chunks) times.push_back(chunk.at);
  return times;
}

TEST(SimLogText, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // All 256 byte values in order, including NUL, CR, LF and backslash.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = EscapeLogText(all);
  // One line of plain characters: nothing that ends a line, nothing but the escapes' backslashes.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(text.find_first_not_of(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                   "abcdefghijklmnopqrstuvwxyz{|}~"),
            std::string::npos);
  std::string back;
  ASSERT_TRUE(UnescapeLogText(text, &back));
  EXPECT_EQ(back, all);
  // The escape of the backslash itself keeps a literal "\x41" in a frame apart from "A".
  EXPECT_EQ(EscapeLogText("\\x41"), "\\x5Cx41");
  // Hex digits are read in either case ("5c", "fF").
  ASSERT_TRUE(UnescapeLogText("a\\x5cx41\\xfF", &back));
  EXPECT_EQ(back, "a\\x41\xFF");

  // Rejected: a lone or trailing backslash, \x with no digits, one digit, or a non-hex digit, and
  // any escape letter other than x.
  for (const char* bad : {"\\", "ab\\x", "\\x4", "\\x4G", "\\y41", "end\\"}) {
    EXPECT_FALSE(UnescapeLogText(bad, &back)) << bad;
  }
}

TEST(SimCapture, ReadsTheTxLinesWithTheirGaps) {
  // Times are relative to the first TX at 1.250: [0102] plays at 0.05 and the escaped chunk at
  // 0.5. [late] is stamped 1.600, earlier than the chunk before it, so it is held at 0.5. The
  // empty TX line and the non-TX lines (open, RX, read, close) add no chunks.
  const std::string log =
      "0.002 -- start device=KVR listening on 127.0.0.1:4000 seed=3\n"
      "1.250 -- open client 127.0.0.1:5000\n"
      "1.250 TX [3A00123401]\n"
      "1.300 RX [010001]\n"
      "1.300 TX [0102]\n"
      "1.300 -- read Operating Mode = 02\n"
      "1.750 TX a\\x5Cb\\x0D\\x0A\n"
      "2.000 TX \n"  // nothing sent: no chunk
      "1.600 TX [late]\r\n"  // a stamp that goes back plays at once; CR LF from an editor
      "9.000 -- close (end of stream)\n";
  std::string error;
  const auto capture = ParseCapture(log, std::nullopt, &error);
  ASSERT_TRUE(capture) << error;
  EXPECT_EQ(capture->kind, DeviceKind::Kvr);
  EXPECT_EQ(Chunks(*capture), (std::vector<std::string>{"[3A00123401]", "[0102]", "a\\b\r\n", "[late]"}));
  const std::vector<double> times = Times(*capture);
  ASSERT_EQ(times.size(), 4u);
  EXPECT_DOUBLE_EQ(times[0], 0);
  EXPECT_NEAR(times[1], 0.05, 1e-9);
  EXPECT_NEAR(times[2], 0.5, 1e-9);
  EXPECT_NEAR(times[3], 0.5, 1e-9);
}

TEST(SimCapture, ReadsBinaryFramesInTheEscapedAndTheOlderHexForm) {
  const std::string frame("\x5B\x08\x02\x41\x5D", 5);
  // Before the escaped form, binary frames were logged as hexadecimal digits.
  const std::string older = "0.000 -- start device=ZOLT /dev/pts/3 seed=1\n0.100 TX 5B0802415D\n";
  const std::string newer = "0.000 -- start device=ZOLT /dev/pts/3 seed=1\n0.100 TX [\\x08\\x02A]\n";
  // For a binary kind such as ZOLT, both forms must parse to the same five bytes.
  for (const std::string& log : {older, newer}) {
    std::string error;
    const auto capture = ParseCapture(log, std::nullopt, &error);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(capture->kind, DeviceKind::Zolt);
    EXPECT_EQ(Chunks(*capture), std::vector<std::string>{frame}) << log;
  }
  // Hexadecimal digits from a text device are text.
  std::string error;
  // The kind is TIV, so the hex digits stay as ten characters of text.
  const auto text = ParseCapture("0.0 -- start device=TIV listening on x seed=1\n0.0 TX 5B0802415D\n", {}, &error);
  ASSERT_TRUE(text) << error;
  EXPECT_EQ(Chunks(*text), std::vector<std::string>{"5B0802415D"});
}

TEST(SimCapture, KindComesFromTheCallerOrTheStartLine) {
  std::string error;
  // A capture cut from a longer log has no start line: the caller names the kind.
  EXPECT_FALSE(ParseCapture("0.5 TX [0102]\n", std::nullopt, &error));
  EXPECT_NE(error.find("start device="), std::string::npos) << error;
  const auto given = ParseCapture("0.5 TX [0102]\n", DeviceKind::Vexa, &error);
  ASSERT_TRUE(given) << error;
  EXPECT_EQ(given->kind, DeviceKind::Vexa);
  // The caller's kind wins over the start line's, and decides how TX lines read.
  const auto over = ParseCapture("0 -- start device=TIV x\n0 TX 5B5D\n", DeviceKind::Zolt, &error);
  ASSERT_TRUE(over) << error;
  EXPECT_EQ(Chunks(*over), std::vector<std::string>{"[]"});
}

TEST(SimCapture, ErrorsNameTheLine) {
  const struct {
    const char* log;
    const char* error;
  } cases[] = {
      {"0 -- start device=ORBX x\n0.1 TX ok\nabc TX [01]\n", "line 3: bad time stamp"},
      {"0 -- start device=ORBX x\n\n-1 TX [01]\n", "line 3: bad time stamp"},
      {"0 -- start device=ORBX x\n0.1 TX [\\x0]\n", "line 2: bad escape"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseCapture(c.log, std::nullopt, &error)) << c.log;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(SimCapture, LoadsAFileAndNamesItInErrors) {
  const std::string path = testing::TempDir() + "/koru-sim-capture.log";
  {
    std::ofstream out(path, std::ios::binary);
    out << "0.000 -- start device=RUX listening on 127.0.0.1:1 seed=2\n0.010 TX [01]\n0.020 TX [02]\n";
  }
  std::string error;
  const auto capture = LoadCapture(path, std::nullopt, &error);
  ASSERT_TRUE(capture) << error;
  EXPECT_EQ(capture->kind, DeviceKind::Rux);
  EXPECT_EQ(Chunks(*capture), (std::vector<std::string>{"[01]", "[02]"}));
  std::filesystem::remove(path);
  EXPECT_FALSE(LoadCapture(path, std::nullopt, &error));
  // Once the file is gone, loading fails and the error starts with the path and ": ".
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
}

TEST(SimReplay, PlaysTheChunksAtTheirTimesDividedBySpeed) {
  auto capture = std::make_shared<Capture>();
  capture->bytes = "AABBBC";
  // Each chunk is {time, end offset in bytes}, as the takes show: "AA", then "BBB", then "C".
  // Restart at 10 with speed 2 makes the second chunk due at 10 + 0.4/2 = 10.2 and the third at 10
  // + 1.0/2 = 10.5.
  capture->chunks = {{0.0, 2}, {0.4, 5}, {1.0, 6}};
  const auto replay = MakeReplayTraffic(capture, 2.0);
  replay->Restart(10.0);
  ASSERT_TRUE(replay->Ready(10.0));
  EXPECT_EQ(replay->Take(), "AA");
  EXPECT_FALSE(replay->Ready(10.19));
  // Wait gives the seconds until the next chunk is due: 10.2 - 10.1 = 0.1.
  EXPECT_NEAR(replay->Wait(10.1), 0.1, 1e-9);
  ASSERT_TRUE(replay->Ready(10.2));
  EXPECT_EQ(replay->Take(), "BBB");
  EXPECT_FALSE(replay->Ready(10.49));
  replay->Skip();  // a slow client: the last chunk is dropped
  EXPECT_FALSE(replay->Ready(100));
  EXPECT_LT(replay->Wait(100), 0) << "the capture is over";
  // A new client hears it from the start.
  replay->Restart(50.0);
  ASSERT_TRUE(replay->Ready(50.0));
  EXPECT_EQ(replay->Take(), "AA");
}

// Command-line values that site sections without their own RATE, SEED or BIND fall back to.
SimOptions Defaults() {
  SimOptions o;
  o.rate = 7;
  o.seed = 100;
  o.bind = "127.0.0.2";
  return o;
}

TEST(SimSiteFile, MixesKindsAndTakesDefaultsFromTheCommandLine) {
  // The test mixes CR LF and LF endings, a lower-case key ("device=kvr") and kind, a key with a
  // space ("Commit Value") and section names with '-', '.' and '_'.
  const std::string text =
      "[dock-1]\r\n"
      "DEVICE=ORBX\r\n"
      "TCP=10001\r\n"
      "RATE=50\r\n"
      "\r\n"
      "[gate.kvr]\n"
      "device=kvr\n"
      "TCP=0\n"
      "Commit Value=3C\n"
      "COUNT=9\n"
      "[lone_worker]\n"
      "DEVICE=ZOLT\n"
      "PTY=/tmp/site-zolt\n"
      "SEED=5\n";
  std::string error;
  const auto devices = ParseSiteFile(text, "site.ini", Defaults(), &error);
  ASSERT_TRUE(devices) << error;
  ASSERT_EQ(devices->size(), 3u);
  const DeviceSpec& orbx = (*devices)[0];
  EXPECT_EQ(orbx.name, "dock-1");
  EXPECT_EQ(orbx.kind, DeviceKind::Orbx);
  EXPECT_FALSE(orbx.pty);
  EXPECT_EQ(orbx.port, 10001);
  EXPECT_EQ(orbx.bind, "127.0.0.2");
  EXPECT_DOUBLE_EQ(orbx.rate, 50);
  // dock-1 is device 0, so it keeps --seed unchanged: 100.
  EXPECT_EQ(orbx.seed, 100u);
  const DeviceSpec& kvr = (*devices)[1];
  EXPECT_EQ(kvr.kind, DeviceKind::Kvr);
  EXPECT_EQ(kvr.port, 0);
  EXPECT_DOUBLE_EQ(kvr.rate, 7);
  EXPECT_EQ(kvr.commitValue, 0x3C);
  EXPECT_EQ(kvr.count, 9u);
  EXPECT_EQ(kvr.seed, 101u) << "the device number added to --seed";
  const DeviceSpec& zolt = (*devices)[2];
  EXPECT_EQ(zolt.kind, DeviceKind::Zolt);
  EXPECT_TRUE(zolt.pty);
  EXPECT_EQ(zolt.link, "/tmp/site-zolt");
  // An explicit SEED ignores the device number.
  EXPECT_EQ(zolt.seed, 5u);
}

TEST(SimSiteFile, ErrorsNameTheFileSectionAndKey) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "s.ini: no [device] section"},
      {"DEVICE=ORBX\n[a]\nDEVICE=ORBX\nTCP=0\n", "s.ini: DEVICE comes before the first [device] section"},
      {"[a b]\nDEVICE=ORBX\nTCP=0\n", "s.ini: [a b] is not a device name"},
      {"[a/b]\nDEVICE=ORBX\nTCP=0\n", "s.ini: [a/b] is not a device name"},
      {"[a]\nDEVICE=ORBX\nTCP=0\n[a]\nDEVICE=KVR\nTCP=0\n", "s.ini: [a] names a second device"},
      {"[a]\nDEVICE=CUSTOM\nTCP=0\n", "s.ini: [a] DEVICE names no known device, not \"CUSTOM\""},
      {"[a]\nDEVICE=ORBX\nTCP=70000\n", "s.ini: [a] TCP needs a port number"},
      {"[a]\nDEVICE=ORBX\nTCP=0\nRATE=fast\n", "s.ini: [a] RATE needs a number of frames per second"},
      {"[a]\nDEVICE=ORBX\nTCP=0\nRATES=5\n", "s.ini: [a] has an unknown key \"RATES\""},
      {"[a]\nDEVICE=ORBX\nTCP=0\nTCP=1\n", "s.ini: [a] TCP is given twice"},
      {"[a]\nDEVICE=ORBX\n", "s.ini: [a] needs one of TCP=PORT and PTY=PATH"},
      {"[a]\nDEVICE=ORBX\nTCP=0\nPTY=/tmp/x\n", "s.ini: [a] needs one of TCP=PORT and PTY=PATH"},
      {"[a]\nDEVICE=ORBX\nPTY=/tmp/x\nBIND=0.0.0.0\n", "s.ini: [a] BIND goes with TCP"},
      {"[a]\nDEVICE=ORBX\nPTY=\n", "s.ini: [a] PTY needs the path"},
      {"[a]\nDEVICE=ORBX\nPTY=/tmp/x\n[b]\nDEVICE=KVR\nPTY=/tmp/x\n", "s.ini: [b] PTY /tmp/x is another device's link"},
      {"[a]\nDEVICE=ORBX\nTCP=9000\n[b]\nDEVICE=KVR\nTCP=9000\n", "s.ini: [b] TCP 9000 is another device's port"},
      {"[a]\nTCP=0\n", "s.ini: [a] needs DEVICE=KIND"},
      {"[a]\nDEVICE=ORBX\nTCP=0\nSPEED=2\n", "s.ini: [a] SPEED needs REPLAY"},
      {"[a]\nTCP=0\nREPLAY=x.log\nRATE=5\n", "s.ini: [a] RATE and REPLAY exclude each other"},
      {"[a]\nTCP=0\nREPLAY=/nonexistent/x.log\n", "s.ini: [a] REPLAY /nonexistent/x.log: "},
  };
  // Every error starts with the file name; only prefixes are compared, so the REPLAY case leaves
  // the load error's own text unchecked.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseSiteFile(c.text, "s.ini", SimOptions{}, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error << "\nwanted: " << c.error;
  }
}

TEST(SimSitePlan, DevicesOfOneKindGetConsecutivePortsLinksSeedsAndLogs) {
  SimOptions o;
  o.device = DeviceKind::Temperature;
  o.deviceGiven = true;
  o.devices = 3;
  o.port = 20000;
  o.seed = 40;
  o.logPath = "logs";
  std::string error;
  // Three devices of one kind get consecutive ports from 20000, seeds from 40 and one log file
  // each under the log directory, named after the device.
  auto plan = PlanSite(o, &error);
  ASSERT_TRUE(plan) << error;
  EXPECT_TRUE(plan->named);
  ASSERT_EQ(plan->devices.size(), 3u);
  for (uint16_t i = 0; i < 3; ++i) {
    const DeviceSpec& d = plan->devices[i];
    EXPECT_EQ(d.name, "TEMPERATURE-" + std::to_string(i + 1));
    EXPECT_EQ(d.port, 20000 + i);
    EXPECT_EQ(d.seed, 40u + i);
    EXPECT_EQ(d.logPath, "logs/" + d.name + ".log");
  }

  o.port = 0;  // every device a free port of its own
  o.seed.reset();
  o.pty = true;
  o.link = "/tmp/t";
  // With no seed, each device's seed stays unset in the plan; the link gets the device number
  // appended, as in /tmp/t-3.
  plan = PlanSite(o, &error);
  ASSERT_TRUE(plan) << error;
  EXPECT_EQ(plan->devices[2].link, "/tmp/t-3");
  EXPECT_FALSE(plan->devices[2].seed) << "from the clock, the device number added when it starts";

  // The plain command line keeps its one unnamed device and its log file.
  SimOptions plain;
  plain.deviceGiven = true;
  plain.logPath = "sim.log";
  plan = PlanSite(plain, &error);
  ASSERT_TRUE(plan) << error;
  EXPECT_FALSE(plan->named);
  ASSERT_EQ(plan->devices.size(), 1u);
  EXPECT_EQ(plan->devices[0].name, "");
  EXPECT_EQ(plan->devices[0].logPath, "sim.log");
}

}  // namespace
}  // namespace koru::sim
