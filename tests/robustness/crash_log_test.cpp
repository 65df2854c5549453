// A terminal killed with SIGKILL while it logs: every piece that could have been seen on screen
// before the kill must be in the CSV log, byte for byte and in order. A child process runs a
// session with Write To File on and reports each step through a pipe once the step has
// returned (a burst of pieces appended and shown by a view refresh, or a chunk of received data
// decoded); the parent kills it mid-way, replays the reported steps on a console of its own and
// compares the log with what that console composed.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "colour.h"
#include "console.h"
#include "fakes.h"
#include "ids.h"
#include "poll_event_loop.h"
#include "session.h"
#include "terminal.h"
#include "text.h"

namespace koru {
namespace {

// The child could go on for far longer than the parent waits.
constexpr uint32_t kChildLimit = 50'000'000;

// Collects the composed pieces as the console hands them to the log.
class Recorder : public ConsoleTap {
 public:
  std::string bytes;
  void WritePiece(std::string_view piece) override { bytes.append(piece); }
};

// The child's side: `step(n)` for n = 0, 1, ... each reported once it returned.
using Step = std::function<void(uint32_t)>;

[[noreturn]] void RunSteps(const Step& step, int report) {
  for (uint32_t n = 0; n < kChildLimit; ++n) {
    step(n);
    if (write(report, &n, sizeof n) != sizeof n) _exit(5);
  }
  _exit(6);
}

class KilledWhileLogging : public ::testing::Test {
 protected:
  void TearDown() override { test::RemoveFolder(folder_); }

  // Forks a child that prepares a session in the folder (it must open the log, or the child
  // exits) and runs its steps; kills it once `killAfter` reports came. Returns the last step
  // reported.
  uint32_t KillMidway(uint32_t killAfter, const std::function<Step()>& prepare) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      const Step step = prepare();
      RunSteps(step, pipeFds[1]);
    }
    close(pipeFds[1]);
    // Whole reports until the end of the pipe (the child is dead) or ten seconds of silence.
    std::string stream;
    bool killed = false;
    for (;;) {
      pollfd p{pipeFds[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char buffer[65536];
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      stream.append(buffer, size_t(n));
      if (!killed && stream.size() >= killAfter * sizeof(uint32_t)) {
        kill(child, SIGKILL);
        killed = true;
      }
    }
    close(pipeFds[0]);
    if (!killed) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(killed) << "the child stopped reporting, status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const size_t reports = stream.size() / sizeof(uint32_t);
    if (reports == 0) return 0;
    uint32_t last = 0;
    std::memcpy(&last, stream.data() + (reports - 1) * sizeof last, sizeof last);
    EXPECT_EQ(last + 1, reports) << "one report per step, in order";
    return last;
  }

  // The log, whatever its end: the kill may come after a step's log write and before its report.
  void ExpectLogStartsWith(const std::string& expected, uint32_t last) {
    const std::string logged = test::ReadFile(folder_ + "/" + CsvLog::FileNameFor(test::FakeClock().Now()));
    ASSERT_GE(logged.size(), expected.size()) << "the log lacks what steps up to " << last << " showed";
    const auto differ = std::mismatch(expected.begin(), expected.end(), logged.begin());
    EXPECT_TRUE(differ.first == expected.end())
        << "the log differs at byte " << (differ.first - expected.begin()) << " of " << expected.size();
  }

  std::string folder_ = test::MakeTempFolder();
};

// ---- pieces appended straight to the console

// How the pieces end: the three ways AppendToConsole composes what it logs.
struct PieceShape {
  const char* name;
  bool lineFeed;          // the caller ends the line
  const char* separator;  // inside the piece: "\n" starts a new line without the flag
};

void PrintTo(const PieceShape& shape, std::ostream* os) { *os << shape.name; }

const PieceShape kShapes[] = {
    {"WholeLines", true, ""},
    {"WrappedByTheLineLimit", false, ""},  // 14-byte pieces: the fifth of a line gets a break
    {"CarryingTheirOwnBreaks", false, "\n"},
};

std::string Piece(uint32_t n, const PieceShape& shape) { return Format("piece %07u", n) + shape.separator + ";"; }

// One step: a burst of pieces, then what a view does before it shows them.
constexpr uint32_t kBurst = 7;
void AppendBurst(ConsoleModel& console, uint32_t step, const PieceShape& shape) {
  for (uint32_t i = 0; i < kBurst; ++i)
    console.Append(Piece(step * kBurst + i, shape), Rgb(127, 127, 127), false, shape.lineFeed);
}

class KilledWhileAppending : public KilledWhileLogging, public ::testing::WithParamInterface<PieceShape> {};

TEST_P(KilledWhileAppending, EveryReportedPieceIsInTheLog) {
  const PieceShape& shape = GetParam();
  const uint32_t last = KillMidway(20000, [&]() -> Step {
    auto* fake = new test::FakeSession(folder_);  // the child never returns: nothing to free
    CKORUDlg& s = fake->session;
    s.writeToFile = 1;
    s.Command(ids::kWriteToFile);
    if (!s.csvLog.IsOpen()) _exit(3);
    return [&s, &shape](uint32_t n) {
      AppendBurst(s.console, n, shape);
      s.console.Commit();
    };
  });

  ConsoleModel replay;  // the session's console starts with the same line limit
  Recorder recorder;
  replay.lineLimit = test::FakeSession(folder_).session.console.lineLimit;
  replay.SetTap(&recorder);
  for (uint32_t n = 0; n <= last; ++n) AppendBurst(replay, n, shape);
  ExpectLogStartsWith(recorder.bytes, last);
}

INSTANTIATE_TEST_SUITE_P(Shapes, KilledWhileAppending, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- received data decoded into the console

// An endless ORBX stream of 12-byte tag frames, read in chunks of 1000 bytes, so that frames
// are cut across reads.
std::string Chunk(uint32_t n) {
  constexpr size_t kChunk = 1000, kFrame = 12;
  const size_t from = n * kChunk;
  std::string frames;
  for (size_t frame = from / kFrame; frames.size() < kChunk + kFrame; ++frame)
    frames += Format("[%02X%06X01]", unsigned(0x10 + frame % 0xB0), unsigned(frame & 0xFFFFFF));
  return frames.substr(from % kFrame, kChunk);
}

// The terminal on fakes, ORBX frames decoded, as the window sets it up; no link is open, the
// received bytes are handed over as the TCP client hands them.
struct DecodingTerminal {
  explicit DecodingTerminal(const std::string& folder)
      : terminal(Ports{clock, timers, dialogs, controls}, loop, folder) {
    CKORUDlg& s = terminal.session;
    s.analyze = 1;
    s.Command(ids::kAnalyze);
    s.SelectReaderMode("ORBX");
    s.Command(ids::kReaderModeFraming);
    s.connected = 1;
  }
  test::FakeClock clock;
  test::FakeTimers timers{&clock};
  test::FakeDialogs dialogs;
  test::FakeControls controls;
  PollEventLoop loop;
  Terminal terminal;
};

TEST_F(KilledWhileLogging, EveryDecodedFrameOfAReportedReadIsInTheLog) {
  const uint32_t last = KillMidway(300, [&]() -> Step {
    auto* t = new DecodingTerminal(folder_);  // the child never returns: nothing to free
    CKORUDlg& s = t->terminal.session;
    s.writeToFile = 1;
    s.Command(ids::kWriteToFile);
    if (!s.csvLog.IsOpen()) _exit(3);
    return [&s](uint32_t n) { s.ReceiveSocketRead(Chunk(n)); };
  });

  const std::string scratch = test::MakeTempFolder();
  DecodingTerminal replay(scratch);
  Recorder recorder;
  replay.terminal.session.console.SetTap(&recorder);
  for (uint32_t n = 0; n <= last; ++n) replay.terminal.session.ReceiveSocketRead(Chunk(n));
  test::RemoveFolder(scratch);
  ASSERT_NE(recorder.bytes.find(" -> Nv="), std::string::npos) << "the frames were not decoded";
  ExpectLogStartsWith(recorder.bytes, last);
}

}  // namespace
}  // namespace koru
