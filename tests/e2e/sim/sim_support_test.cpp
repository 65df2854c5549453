// The parts of koru-sim around the devices: cutting orders, the command line, traffic pacing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "order_framer.h"
#include "simulator.h"

namespace koru::sim {
namespace {

// "O:" an order, "S:" stray bytes.
std::vector<std::string> Cut(OrderFramer& framer, const std::vector<std::string>& chunks) {
  // One framer serves every chunk, so an order begun in one chunk is finished by a later one: the
  // framer keeps its partial order between Feed calls.
  std::vector<std::string> pieces;
  for (const std::string& chunk : chunks) {
    for (const auto& piece : framer.Feed(chunk)) {
      // Any piece that is not an Order is tagged as stray.
      pieces.push_back((piece.kind == OrderFramer::Piece::Kind::Order ? "O:" : "S:") + piece.text);
    }
  }
  return pieces;
}

// One table row: whether the framer also takes parenthesised orders, the chunks fed in order, and
// the tagged pieces expected from all of them.
struct FramerCase {
  const char* name;
  bool parentheses;
  std::vector<std::string> chunks;
  std::vector<std::string> pieces;
};

TEST(SimOrderFramer, CutsOrdersOutOfTheStream) {
  // The rows fix the rules: a new opening marker drops the partial order before it as stray, a
  // close with no open is stray up to the next open, "(" opens only when parentheses are on, and
  // an order opened by "[" waits for "]" even past a ")". The binary row gives its length so its 5
  // bytes (bracket, three control bytes, bracket) are kept exactly; the expected piece is those
  // bytes after "O:", 7 in all.
  const FramerCase cases[] = {
      {"whole", false, {"[010001]"}, {"O:[010001]"}},
      {"split", false, {"[01", "00", "01]"}, {"O:[010001]"}},
      {"two in one chunk", false, {"[01][02]"}, {"O:[01]", "O:[02]"}},
      {"bytes around", false, {"ab[01]cd"}, {"S:ab", "O:[01]", "S:cd"}},
      {"restart", false, {"[01[02]"}, {"S:[01", "O:[02]"}},
      {"restart across chunks", false, {"[01", "[02]"}, {"S:[01", "O:[02]"}},
      {"stray close", false, {"]x[01]"}, {"S:]x", "O:[01]"}},
      {"parentheses", true, {"(0102)"}, {"O:(0102)"}},
      {"parentheses off", false, {"(0102)"}, {"S:(0102)"}},
      {"closed by its own marker", true, {"[01)", "]"}, {"O:[01)]"}},
      {"binary body", false, {std::string("[\x08\x03\x0F]", 5)}, {std::string("O:[\x08\x03\x0F]", 7)}},
  };
  for (const FramerCase& c : cases) {
    // Names the failing row in the test output.
    SCOPED_TRACE(c.name);
    // A fresh framer per row, so no partial order carries over from the row before.
    OrderFramer framer(c.parentheses);
    EXPECT_EQ(Cut(framer, c.chunks), c.pieces);
  }
}

TEST(SimOrderFramer, DropsOverlongOrdersAndResets) {
  // The second argument caps an order's length at 8 bytes.
  OrderFramer framer(false, 8);
  // "[0123456" is 8 bytes and reaches the cap, so it is given up as stray; the rest up to the next
  // opening marker, "789]", is stray as well, and "[0102]" is a whole order again.
  EXPECT_EQ(Cut(framer, {"[0123456789]", "[0102]"}), (std::vector<std::string>{"S:[0123456", "S:789]", "O:[0102]"}));
  // The partial "[01" is held back, so nothing comes out yet.
  EXPECT_EQ(Cut(framer, {"[01"}), std::vector<std::string>{});
  framer.Reset();
  // Reset dropped the held "[01", so "02]" is a close with no open: stray.
  EXPECT_EQ(Cut(framer, {"02]"}), std::vector<std::string>{"S:02]"});
}

TEST(SimCommandLine, ParsesOptions) {
  // Values come as a separate argument or after "=", and device names are matched without regard
  // to case ("kvr", "ZOLT", "orbx").
  const auto parsed = ParseCommandLine({"--device", "kvr", "--tcp", "0", "--bind", "0.0.0.0", "--rate=2.5",
                                        "--count", "10", "--duration", "1.5", "--seed", "9", "--commit", "3c",
                                        "--log", "x.log", "--stats"});
  ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error;
  const SimOptions& o = parsed.options;
  EXPECT_EQ(o.device, DeviceKind::Kvr);
  EXPECT_FALSE(o.pty);
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.bind, "0.0.0.0");
  EXPECT_DOUBLE_EQ(o.rate, 2.5);
  EXPECT_EQ(o.count, 10u);
  EXPECT_DOUBLE_EQ(o.duration.value_or(0), 1.5);
  EXPECT_EQ(o.seed, 9u);
  // --commit is read as hexadecimal: "3c" gives 0x3C.
  EXPECT_EQ(o.commitValue, 0x3C);
  EXPECT_EQ(o.logPath, "x.log");
  EXPECT_TRUE(o.stats);

  const auto defaults = ParseCommandLine({"--device", "ZOLT"});
  ASSERT_EQ(defaults.action, ParsedCommandLine::Action::Run);
  EXPECT_EQ(defaults.options.port, 10001);
  EXPECT_EQ(defaults.options.bind, "127.0.0.1");
  EXPECT_EQ(defaults.options.commitValue, 0xA5);
  EXPECT_GT(defaults.options.rate, 0);
  // Count, duration and seed are all unset without their options.
  EXPECT_FALSE(defaults.options.count || defaults.options.duration || defaults.options.seed);

  const auto pty = ParseCommandLine({"--device", "VEXA", "--pty", "--link", "/tmp/dev"});
  ASSERT_EQ(pty.action, ParsedCommandLine::Action::Run);
  EXPECT_TRUE(pty.options.pty);
  EXPECT_EQ(pty.options.link, "/tmp/dev");

  // --help wins even when the rest would run.
  EXPECT_EQ(ParseCommandLine({"--device", "KVR", "--help"}).action, ParsedCommandLine::Action::Help);
}

TEST(SimCommandLine, RejectsBadOptions) {
  // One refused case per row: no device, an unknown device, a missing value, ports outside 0 to
  // 65535, a name where an address is needed, a rate that is negative, not a number or NaN, a
  // count that is not a whole number, a zero duration, a commit value that is not two hex digits,
  // --link without --pty, --pty together with --tcp, a value on a flag, and an unknown option.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--device", "CUSTOM"},
      {"--device"},
      {"--device", "KVR", "--tcp", "65536"},
      {"--device", "KVR", "--tcp", "-1"},
      {"--device", "KVR", "--bind", "localhost"},
      {"--device", "KVR", "--rate", "-1"},
      {"--device", "KVR", "--rate", "fast"},
      {"--device", "KVR", "--rate", "nan"},
      {"--device", "KVR", "--count", "1e3"},
      {"--device", "KVR", "--duration", "0"},
      {"--device", "KVR", "--commit", "A"},
      {"--device", "KVR", "--commit", "G5"},
      {"--device", "KVR", "--link", "/tmp/x"},
      {"--device", "KVR", "--pty", "--tcp", "1"},
      {"--device", "KVR", "--stats=1"},
      {"--device", "KVR", "--verbose"},
  };
  for (const auto& args : bad) {
    const auto parsed = ParseCommandLine(args);
    std::string line;
    // The arguments joined by spaces, to name the failing case.
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Error) << line;
    EXPECT_FALSE(parsed.error.empty()) << line;
  }
}

TEST(SimCommandLine, ParsesTheSiteAndReplayOptions) {
  const auto many = ParseCommandLine({"--device=orbx", "--devices", "200", "--tcp=20001", "--rate", "50"});
  ASSERT_EQ(many.action, ParsedCommandLine::Action::Run) << many.error;
  EXPECT_EQ(many.options.devices, 200u);
  EXPECT_EQ(many.options.port, 20001);

  // --site needs no --device and takes rate, seed, log and speed.
  const auto site = ParseCommandLine({"--site=site.ini", "--rate", "5", "--seed", "3", "--log", "logs", "--speed", "2"});
  ASSERT_EQ(site.action, ParsedCommandLine::Action::Run) << site.error;
  EXPECT_EQ(site.options.sitePath, "site.ini");
  EXPECT_DOUBLE_EQ(site.options.speed, 2);

  // A replay takes its kind from the capture unless --device names one.
  const auto replay = ParseCommandLine({"--replay", "orbx.log", "--pty", "--speed", "0.5"});
  ASSERT_EQ(replay.action, ParsedCommandLine::Action::Run) << replay.error;
  EXPECT_EQ(replay.options.replayPath, "orbx.log");
  EXPECT_FALSE(replay.options.deviceGiven);
  EXPECT_DOUBLE_EQ(replay.options.speed, 0.5);
}

// Every refusal is one line that names the option at fault.
TEST(SimCommandLine, ErrorsNameTheOption) {
  // Each row holds the arguments and the opening of the message they must produce.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--device", "ORBX", "--verbose"}, "unknown option \"--verbose\""},
      {{"--device", "ORBX", "--verbose=2"}, "unknown option \"--verbose\""},
      {{"--device", "ORBX", "-x"}, "unknown option \"-x\""},
      {{"--dev", "ORBX"}, "ambiguous option \"--dev\" (--device, --devices)"},
      {{"--device", "ORBX", "--rate"}, "--rate needs a value"},
      {{"--device", "ORBX", "--stats=1"}, "--stats takes no value"},
      {{"--device", "ORBX", "--rate=fast"}, "--rate needs a number of frames per second, 0 to 10000000, not \"fast\""},
      {{"--device", "ORBX", "--tcp", "65536"}, "--tcp needs a port number, 0 to 65535, not \"65536\""},
      {{"--device", "ORBX", "--count", "1e3"}, "--count needs a whole number, not \"1e3\""},
      {{"--device", "ORBX", "--duration", "0"}, "--duration needs a positive number of seconds, not \"0\""},
      {{"--device", "ORBX", "--devices", "0"}, "--devices needs a number of devices, 1 to 10000"},
      {{"--device", "ORBX", "--devices", "10", "--tcp", "65530"}, "--devices 10 from --tcp 65530 goes past port 65535"},
      {{"--device", "CUSTOM"}, "--device: unknown device \"CUSTOM\""},
      {{"--device", "ORBX", "stray"}, "unexpected argument \"stray\""},
      {{"--site", "s.ini", "--device", "ORBX"}, "--site and --device exclude each other"},
      {{"--site", "s.ini", "--pty"}, "--site and --pty exclude each other"},
      {{"--replay", "r.log", "--rate", "5"}, "--replay and --rate exclude each other"},
      {{"--device", "ORBX", "--speed", "2"}, "--speed needs --replay"},
      {{"--replay", "r.log", "--speed", "0"}, "--speed needs a time factor"},
      {{"--rate", "5"}, "--device is required"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Error) << c.error;
    // rfind with position 0 returns 0 only when the message starts with the wanted text, so the
    // message may say more after it.
    EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << "got: " << parsed.error << "\nwanted: " << c.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
}

TEST(SimTrafficPacer, SpreadsFramesEvenly) {
  // At 4 frames a second the frames fall 0.25 s apart from the restart time.
  TrafficPacer pacer(4.0);
  pacer.Restart(10.0);
  // Due counts the frames due and not yet taken; the frame at the restart time is due at once.
  EXPECT_EQ(pacer.Due(10.0), 1u);  // the first frame at once
  pacer.Take(1);
  EXPECT_EQ(pacer.Due(10.2), 0u);
  // The next frame falls at 10.25, so from 10.2 it is 0.05 s away.
  EXPECT_NEAR(pacer.Wait(10.2), 0.05, 1e-9);
  EXPECT_EQ(pacer.Due(10.25), 1u);
  // Due does not take frames: the frames at 10.25, 10.5, 10.75 and 11.0 are all still pending, 4
  // in all.
  EXPECT_EQ(pacer.Due(11.0), 4u);  // frames 1 to 4 by one second
  pacer.Take(4);
  EXPECT_EQ(pacer.Due(11.1), 0u);
  pacer.Restart(20.0);  // a new connection starts over
  EXPECT_EQ(pacer.Due(20.0), 1u);

  TrafficPacer silent(0);
  EXPECT_EQ(silent.Due(100.0), 0u);
  // At rate 0 no frame is ever due, and Wait gives a negative value.
  EXPECT_LT(silent.Wait(0), 0);

  TrafficPacer flood(100000);
  flood.Restart(0);
  // 100000 a second is one frame every 0.00001 s: 1000 intervals in 0.01 s, plus the frame at time
  // 0, makes 1001.
  EXPECT_EQ(flood.Due(0.01), 1001u);
}

}  // namespace
}  // namespace koru::sim
