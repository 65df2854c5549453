// KORU as the terminal of a serial flood: the real Application and main window (the platform
// of the environment: offscreen, or xcb under Xvfb), connected to a serial port, displaying
// plainly or with Reader Mode + Analyze ORBX. It runs until the device goes away and the
// terminal is quiet again, then prints one line:
//   "cpu=<s> peak_rss_kb=<kB> worst_late_ms=<ms> lines=<console lines seen>"
// CPU is this process's; bench/serial_side_by_side.sh adds the X server's.
//
// usage: serial_terminal --port PATH [--analyze] [--max-seconds S]
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "application.h"
#include "ids.h"
#include "main_window.h"
#include "session.h"

namespace {

using namespace koru;

class NoDialogs : public Dialogs {
 public:
  std::vector<std::string> boxes;
  void MessageBox(const std::string& text, const std::string&) override { boxes.push_back(text); }
  std::optional<std::string> ChooseSaveFile(const FileChoice&) override { return std::nullopt; }
  std::optional<std::string> ChooseOpenFile(const FileChoice&) override { return std::nullopt; }
  bool RunModal(FormModel&) override { return false; }
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port;
  bool analyze = false;
  double maxSeconds = 120;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = argv[++i];
    else if (!std::strcmp(argv[i], "--analyze")) analyze = true;
    else if (!std::strcmp(argv[i], "--max-seconds") && i + 1 < argc) maxSeconds = std::atof(argv[++i]);
  }
  if (port.empty()) {
    std::fprintf(stderr, "usage: %s --port PATH [--analyze] [--max-seconds S]\n", argv[0]);
    return 2;
  }
  char folderTemplate[] = "/tmp/koru-serial-XXXXXX";
  if (!mkdtemp(folderTemplate)) return 1;

  QApplication qapp(argc, argv);
  NoDialogs dialogs;
  app::Application app(dialogs, folderTemplate);
  app::MainWindow& window = app.Window();
  CKORUDlg& s = app.Session();
  window.show();
  QCoreApplication::processEvents();
  auto click = [&](int id) { static_cast<QAbstractButton*>(window.Control(id))->click(); };
  if (analyze) {
    if (!s.analyze) click(ids::kAnalyze);
    s.SelectReaderMode("ORBX");
    if (!s.readerModeFraming) click(ids::kReaderModeFraming);
  }
  s.connectionType = LinkKind::kSerial;
  s.serialPort = port;
  s.serialSpeed = 115200;
  s.handshake = 0;
  s.RecomputeDevicePath();  // the link opens the device path, not the port's name

  QElapsedTimer clock;
  clock.start();
  qint64 lastProbe = -1, worstLate = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (lastProbe >= 0) worstLate = std::max(worstLate, now - lastProbe - 10'000'000);
    lastProbe = now;
  });
  const double cpu0 = CpuSeconds();
  probe.start();
  click(ids::kConnect);
  if (!s.connected) {
    std::fprintf(stderr, "serial_terminal: could not connect to %s: %s\n", port.c_str(),
                 dialogs.boxes.empty() ? "" : dialogs.boxes.back().c_str());
    return 1;
  }

  // Ends a second after the device went away (the link closed), or at the time limit.
  uint64_t lines = 0, lastGeneration = s.console.Generation();
  qint64 closedAt = -1;
  QTimer watch;
  watch.setInterval(100);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const uint64_t g = s.console.Generation();
    lines += g - lastGeneration;
    lastGeneration = g;
    if (!s.connected && closedAt < 0) closedAt = clock.elapsed();
    if ((closedAt >= 0 && clock.elapsed() - closedAt > 1000) || clock.elapsed() > qint64(maxSeconds * 1000))
      QApplication::quit();
  });
  watch.start();
  QApplication::exec();
  std::printf("cpu=%.3f peak_rss_kb=%ld worst_late_ms=%.1f pieces=%llu\n", CpuSeconds() - cpu0, PeakRssKb(),
              double(worstLate) / 1e6, (unsigned long long)lines);
  return 0;
}
