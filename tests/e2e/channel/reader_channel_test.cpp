// Three reader channels of different kinds in one process, on one poll loop, each against its
// own koru-sim device: every channel's composed console bytes equal koru-decode's output on
// the bytes that device sent. And a channel kept up through a device that is not there yet.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "fakes.h"
#include "poll_event_loop.h"
#include "reader_channel.h"
#include "text.h"

namespace koru::e2e {
namespace {

// The bytes the console composes, as the CSV log gets them.
class Capture : public ConsoleTap {
 public:
  void WritePiece(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// Counts the channel's link events. Both tests expect exactly one OnUp, and with the devices
// present they expect no failed attempt and no loss.
struct Events : ChannelObserver {
  int ups = 0, failures = 0, losses = 0;
  bool lastRetrying = false;
  void OnUp(bool, bool) override { ++ups; }
  void OnAttemptFailed(const Status&, bool retrying) override {
    ++failures;
    lastRetrying = retrying;
  }
  void OnLost(const Status&, bool) override { ++losses; }
};

// The device's TX lines as --hex-input lines (binary frames may hold line breaks).
std::string HexCapture(const std::string& simLog) {
  // Each TX line is unescaped back to its bytes and written as one hex line, which is the form
  // koru-decode reads with --hex-input.
  std::string out;
  for (const std::string& line : SimLogLines(simLog, "TX")) out += BytesToHex(UnescapeSimLog(line)) + "\n";
  return out;
}

// Held through unique_ptr in the vector, so a Reader never moves when the vector grows. This
// matters because the channel is given &capture and events from inside it.
struct Reader {
  std::string kind;
  bool pty;
  bool binary;
  int frames;
  std::string folder;
  std::unique_ptr<Simulator> sim;
  Events events;
  Capture capture;
  std::unique_ptr<ReaderChannel> channel;
  std::string LogPath() const { return folder + "/" + kind + ".log"; }
};

// Records every period each timer id is started with, then passes the call on to the loop, so a
// test can read the backoff sequence afterwards. Stopping is passed on without being recorded.
class ChannelTimers : public Timers {
 public:
  explicit ChannelTimers(PollEventLoop& loop) : loop_(loop) {}
  void StartTimer(int id, int periodMs) override {
    started[id].push_back(periodMs);
    loop_.StartTimer(id, periodMs);
  }
  std::map<int, std::vector<int>> started;  // id -> the periods it was started with
  void StopTimer(int id) override { loop_.StopTimer(id); }

 private:
  PollEventLoop& loop_;
};

// mkdtemp replaces the six X's in place with a unique name and creates the folder.
std::string TempFolder() {
  char pattern[] = "/tmp/koru-channel-XXXXXX";
  return mkdtemp(pattern);
}

TEST(ReaderChannels, ThreeKindsOnOneLoopDecodeAsKoruDecodeDoes) {
  PollEventLoop loop;
  SystemClock clock;
  ChannelTimers timers(loop);
  const std::string folder = TempFolder();
  std::vector<std::unique_ptr<Reader>> readers;
  // Three devices: ORBX over TCP, KVR over a pseudo-terminal, and ZOLT over TCP in binary mode,
  // sending 400, 300 and 200 frames.
  for (auto [kind, pty, binary, frames] : {std::tuple{"ORBX", false, false, 400}, std::tuple{"KVR", true, false, 300},
                                          std::tuple{"ZOLT", false, true, 200}}) {
    auto r = std::make_unique<Reader>();
    r->kind = kind;
    r->pty = pty;
    r->binary = binary;
    r->frames = frames;
    r->folder = folder;
    std::vector<std::string> args = {"--device", kind, "--rate", "400", "--count", std::to_string(frames),
                                     "--seed", "11", "--log", r->LogPath()};
    if (pty) {
      args.push_back("--pty");
    } else {
      // Port 0 is passed to the simulator, and the port it actually listens on is read back with
      // Port() for the channel's settings.
      args.insert(args.end(), {"--tcp", "0"});
    }
    r->sim = std::make_unique<Simulator>(args);
    ChannelSettings s;
    if (pty) {
      s.link.kind = LinkKind::kSerial;
      s.link.port = r->sim->DevicePath();
      s.link.speed = 115200;
    } else {
      s.link.kind = LinkKind::kTcp;
      s.link.host = "127.0.0.1";
      s.link.tcpPort = r->sim->Port();
    }
    s.pipeline.display.readerMode = ReaderModeFromName(kind);
    s.pipeline.display.framing = true;
    s.pipeline.display.analyze = true;
    s.pipeline.display.binary = binary;
    // Each channel gets its own block of timer ids (100, 110, 120), and the handler set below
    // offers every expiry to every channel.
    const int timerBase = 100 + 10 * int(readers.size());
    r->channel = std::make_unique<ReaderChannel>(s, loop, timers, timerBase, clock, r->events, nullptr, &r->capture);
    readers.push_back(std::move(r));
  }
  loop.SetTimerHandler([&](int id) {
    for (auto& r : readers) r->channel->OnTimer(id);
  });
  for (auto& r : readers) r->channel->Connect();

  // Runs the one shared loop until every channel's pipeline has counted its device's full frame
  // total, and fails after 20 seconds.
  ASSERT_TRUE(loop.RunUntil(
      [&] {
        for (auto& r : readers)
          if (r->channel->Pipeline()->Frames() < uint64_t(r->frames)) return false;
        return true;
      },
      std::chrono::seconds(20)));
  for (auto& r : readers) {
    SCOPED_TRACE(r->kind);
    EXPECT_EQ(r->events.ups, 1);
    EXPECT_EQ(r->events.failures + r->events.losses, 0);
    // Flushing pushes any console text still held back into the capture before it is compared.
    r->channel->Pipeline()->Console().Flush();
  }

  // The devices' logs are complete once they have ended.
  for (auto& r : readers) {
    // The channel is disconnected first, then the simulator is ended and waited for, so its TX log
    // is final before it is converted.
    r->channel->Disconnect();
    r->sim->Signal(SIGTERM);
    r->sim->Wait();
  }
  for (auto& r : readers) {
    SCOPED_TRACE(r->kind);
    const std::string capturePath = folder + "/" + r->kind + ".hex";
    test::WriteFile(capturePath, HexCapture(r->LogPath()));
    const std::string outPath = folder + "/" + r->kind + ".out";
    // koru-decode gets the same mode and framing, plus --raw, and --binary for the binary device;
    // its output goes to outPath.
    std::vector<std::string> args = {"--mode", r->kind, "--framing", "--raw", "--hex-input", capturePath};
    if (r->binary) args.insert(args.begin(), "--binary");
    ChildProcess decode(KORU_DECODE_PATH, args, outPath);
    ASSERT_EQ(decode.Wait(), 0) << decode.Errors();
    const std::string& channelText = r->capture.text;
    // Each ") sent." line in ZOLT's console must match one line that the device logged as
    // received.
    if (r->kind == "ZOLT") {
      // The channel answers radio link tests on its link, and says so as koru-decode does.
      const size_t acks = CountOf(channelText, ") sent.\n");
      const std::vector<std::string> received = SimLogLines(r->LogPath(), "RX");
      EXPECT_GT(acks, 0u);
      EXPECT_EQ(received.size(), acks) << "every acknowledgement reached the device";
    }
    // A floor of ten bytes per frame keeps two empty or truncated outputs from passing as equal.
    EXPECT_GT(channelText.size(), size_t(r->frames) * 10);
    EXPECT_EQ(channelText, test::ReadFile(outPath));
  }
}

TEST(ReaderChannels, AMissingDeviceIsWaitedForWithBackoffAndLogsFromItsFirstFrame) {
  PollEventLoop loop;
  SystemClock clock;
  ChannelTimers timers(loop);
  const std::string folder = TempFolder();
  const std::string link = folder + "/reader";  // not there yet
  Events events;
  Capture capture;
  ChannelSettings s;
  s.link.kind = LinkKind::kSerial;
  s.link.port = link;
  s.keep.retry = true;
  s.keep.firstRetryMs = 50;
  s.keep.maxRetryMs = 400;
  s.pipeline.display.readerMode = kOrbx;
  s.pipeline.display.framing = true;
  s.pipeline.display.analyze = true;
  ReaderChannel channel(s, loop, timers, 100, clock, events, nullptr, &capture);
  loop.SetTimerHandler([&](int id) { channel.OnTimer(id); });
  channel.Connect();
  // Connect tries at once. The missing port gives one failure reported with retrying set, and the
  // keeper enters kRetrying.
  EXPECT_EQ(events.failures, 1);
  EXPECT_TRUE(events.lastRetrying);
  EXPECT_EQ(channel.Keeper().State(), LinkState::kRetrying);
  loop.RunUntil([] { return false; }, std::chrono::milliseconds(600));
  EXPECT_EQ(events.failures, 1) << "retries are silent";
  // The wait doubles after each failed try, up to the limit.
  const std::vector<int>& waits = timers.started[101];
  ASSERT_GE(waits.size(), 3u);
  EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + 3), (std::vector<int>{50, 100, 200}));
  for (int w : waits) EXPECT_LE(w, 400);

  const std::string simLog = folder + "/orbx.log";
  // The simulator creates its pty at the very path the channel keeps retrying, so a later retry
  // finds it.
  Simulator sim({"--device", "ORBX", "--pty", "--link", link, "--rate", "50", "--count", "20", "--seed", "4",
                 "--log", simLog});
  sim.DevicePath();
  // Waits on both sides: twenty frames counted by the pipeline and twenty TX lines in the device's
  // log.
  ASSERT_TRUE(loop.RunUntil([&] { return channel.Pipeline()->Frames() >= 20 && SimLogLines(simLog, "TX").size() >= 20; },
                            std::chrono::seconds(10)));
  EXPECT_EQ(events.ups, 1);
  EXPECT_EQ(channel.Keeper().Reconnects(), 1u);
  channel.Pipeline()->Console().Flush();
  // Every byte from the device's first frame on went through the channel.
  test::WriteFile(folder + "/orbx.hex", HexCapture(simLog));
  ChildProcess decode(KORU_DECODE_PATH, {"--mode", "ORBX", "--framing", "--raw", "--hex-input", folder + "/orbx.hex"},
                      folder + "/orbx.out");
  ASSERT_EQ(decode.Wait(), 0) << decode.Errors();
  EXPECT_FALSE(capture.text.empty());
  EXPECT_EQ(capture.text, test::ReadFile(folder + "/orbx.out"));
}

}  // namespace
}  // namespace koru::e2e
