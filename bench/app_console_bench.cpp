// The main window's console under the offscreen platform: pieces appended to the session's
// console as the decoders write them (a decoded ORBX tag line is nine pieces in three colours),
// the view's batch timer, and the painting of the viewport.
//
//   AppConsole_TimerDriven/N  N pieces, then the view's own batch timer fires and the viewport
//                             paints: the steady state of a flood

//   AppConsole_Batch/N        one flush of N pieces, appends included: appends, Refresh, paint
//   AppConsole_FlushOnly/N    the flush alone (the appends are not timed)
//   AppConsole_PaintLongLines/N  one paint of a full view of frames N bytes long, scrolled to
//                             the middle of the lines: the cost must not grow with N (a 1 MB
//                             line costs what a 200-byte line costs)
//
// pieces/s and lines/s are per CPU second of the UI thread (waiting for the batch timer is not
// work). Runs under QT_QPA_PLATFORM=offscreen unless the environment names another platform.
#include <time.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

#include "application.h"
#include "colour.h"
#include "console_view.h"
#include "main_window.h"
#include "session.h"

namespace {

using namespace koru;

constexpr Colour kFrame = Rgb(157, 135, 105);
constexpr Colour kLabel = Rgb(104, 131, 139);
constexpr Colour kValue = Rgb(72, 84, 107);
constexpr int kPiecesPerLine = 9;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class QuietDialogs : public Dialogs {
 public:
  void MessageBox(const std::string&, const std::string&) override {}
  std::optional<std::string> ChooseSaveFile(const FileChoice&) override { return std::nullopt; }
  std::optional<std::string> ChooseOpenFile(const FileChoice&) override { return std::nullopt; }
  bool RunModal(FormModel&) override { return false; }
};

// Counts the paint events of the viewport: a run that never painted measured nothing.
class PaintCounter : public QObject {
 public:
  int64_t paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The whole window as the program shows it, its session without a settings file.
struct Window {
  QuietDialogs dialogs;
  app::Application app{dialogs, "/nonexistent/koru-bench-app"};
  app::ConsoleView& view = *app.Window().Console();
  PaintCounter counter;
  int line = 0;

  Window() {
    app.Window().resize(1024, 768);
    app.Window().show();
    view.viewport()->installEventFilter(&counter);
    app.Session().console.lineLimit = 162;
    QCoreApplication::processEvents();
  }

  // Pieces of decoded tag lines, numbered so that no two lines are the same.
  void Append(int64_t pieces) {
    CKORUDlg& s = app.Session();
    for (int64_t i = 0; i < pieces; ++i) {
      switch (i % kPiecesPerLine) {
        case 0: s.AppendToConsole("[0A" + std::to_string(100000 + line++ % 900000) + "FF]", kFrame, false, false); break;
        case 1: s.AppendToConsole(" -> Nv=", kLabel, false, false); break;
        case 2: s.AppendToConsole("10", kValue, false, false); break;
        case 3: s.AppendToConsole("  ID=01193046 (", kLabel, false, false); break;
        case 4: s.AppendToConsole("123456", kValue, false, false); break;
        case 5: s.AppendToConsole("h)", kLabel, false, false); break;
        case 6: s.AppendToConsole("  IR=255 (", kLabel, false, false); break;
        case 7: s.AppendToConsole("FF", kValue, false, false); break;
        default: s.AppendToConsole("h)", kLabel, false, true); break;
      }
    }
  }

  void Paint() { view.viewport()->repaint(); }

  // Rates per CPU second of this thread, for every benchmark alike: waiting for the batch timer
  // is not work, and the machine may be shared.
  void Start() { cpuStart = ThreadCpuSeconds(); }
  void Report(benchmark::State& state, int64_t pieces) {
    const double cpu = ThreadCpuSeconds() - cpuStart - untimed;
    state.SetItemsProcessed(pieces);
    state.counters["pieces/s"] = cpu > 0 ? double(pieces) / cpu : 0.0;
    state.counters["lines/s"] = cpu > 0 ? double(pieces / kPiecesPerLine) / cpu : 0.0;
    state.counters["paints"] = double(counter.paints);
    if (counter.paints == 0) state.SkipWithError("the viewport never painted");
  }
  double cpuStart = 0;
  double untimed = 0;  // CPU seconds of work left out of the rates
};

void BM_AppConsole_TimerDriven(benchmark::State& state) {
  Window w;
  const int64_t n = state.range(0);
  int64_t pieces = 0;
  w.Start();
  for (auto _ : state) {
    w.Append(n);
    const uint64_t before = w.view.RefreshCount();
    // Sleeps until the next event; the batch timer is one (the time-out guards a broken view).
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(5000);
    while (w.view.RefreshCount() == before && guard.isActive())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (w.view.RefreshCount() == before) {
      state.SkipWithError("the batch timer never fired");
      break;
    }
    w.Paint();
    pieces += n;
  }
  w.Report(state, pieces);
}

void BM_AppConsole_Batch(benchmark::State& state) {
  Window w;
  const int64_t n = state.range(0);
  int64_t pieces = 0;
  w.Start();
  for (auto _ : state) {
    w.Append(n);
    w.view.Refresh();
    w.Paint();
    pieces += n;
  }
  w.Report(state, pieces);
}

void BM_AppConsole_FlushOnly(benchmark::State& state) {
  Window w;
  const int64_t n = state.range(0);
  int64_t pieces = 0;
  w.Start();
  for (auto _ : state) {
    state.PauseTiming();
    const double before = ThreadCpuSeconds();
    w.Append(n);
    w.untimed += ThreadCpuSeconds() - before;
    state.ResumeTiming();
    w.view.Refresh();
    w.Paint();
    pieces += n;
  }
  w.Report(state, pieces);
}

void BM_AppConsole_PaintLongLines(benchmark::State& state) {
  Window w;
  const auto length = size_t(state.range(0));
  std::string frame;
  for (int i = 0; frame.size() < length; ++i) frame += "[0A" + std::to_string(100000 + i) + "FF]";
  frame.resize(length);
  // Twelve lines in two colours each (twelve of 1 MB stay under the console's byte cap).
  CKORUDlg& s = w.app.Session();
  s.console.lineLimit = 1 << 30;  // one line per frame, whatever its length
  for (int row = 0; row < 12; ++row) {
    s.AppendToConsole(std::string_view(frame).substr(0, length / 2), kFrame, false, false);
    s.AppendToConsole(std::string_view(frame).substr(length / 2), kValue, false, true);
  }
  w.view.Refresh();
  QScrollBar* h = w.view.horizontalScrollBar();
  h->setValue(h->maximum() / 2);
  int64_t drawn = 0;
  w.Start();
  for (auto _ : state) {
    w.Paint();
    drawn += w.view.LastPaintCharacters();
  }
  w.Report(state, 0);
  state.counters["chars/paint"] = double(drawn) / double(state.iterations());
  state.counters["line bytes"] = double(length);
}

// From one decoded line to more lines than the console keeps (1024).
BENCHMARK(BM_AppConsole_TimerDriven)->Arg(9)->Arg(900)->Arg(9000)->Arg(90000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppConsole_Batch)->Arg(9)->Arg(90)->Arg(900)->Arg(9000)->Arg(90000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppConsole_FlushOnly)->Arg(9)->Arg(900)->Arg(9000)->Arg(90000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppConsole_PaintLongLines)->Arg(200)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
