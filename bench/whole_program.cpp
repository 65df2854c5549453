// The whole program under a flood: koru's Application (an offscreen QApplication, the real Qt
// event loop, the main window painting) connected over loopback TCP to a koru-sim process that
// floods ORBX frames, with Reader Mode (framing), Analyze ORBX and Write To File on, as an
// operator would set them. Prints one table:
//   - frames/s received and decoded (first to last frame delivered to the decoder);
//   - how far behind the terminal was when the flood stopped;
//   - CPU seconds of this process (getrusage), per million frames;
//   - the worst lateness of a 10 ms QTimer probe on the UI thread;
//   - resident memory at the start and the end of the flood, and its peak;
//   - whether the CSV log holds every frame the simulator sent, in order (compared with the
//     simulator's TX log once the flood has ended and the terminal has caught up).
//
//   - with --timestamp (TimeStamp on): how far each logged frame's time stamp is from the wall
//     clock's second when the simulator sent the frame (a stamp is the time the frame was read).
//
// usage: whole_program [--rate FRAMES_PER_S] [--seconds S] [--timestamp] [--no-sim-log] [--keep] [--check]
//   --no-sim-log  the simulator keeps no TX log (it costs it CPU on a shared machine); the log
//                 is then checked against the simulator's frame counter only
//   --keep        leave the program folder (CSV log, simulator log) in place
//   --check       exit with status 1 when a goal is missed
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "application.h"
#include "ids.h"
#include "main_window.h"
#include "session.h"

namespace {

using namespace koru;

struct Options {
  double rate = 100000;
  double seconds = 10;
  bool simLog = true;
  bool keep = false;
  bool check = false;
  bool timeStamp = false;
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](double& into) {
      if (i + 1 >= argc) return false;
      into = std::atof(argv[++i]);
      return into > 0;
    };
    if (a == "--rate") {
      if (!number(o.rate)) return false;
    } else if (a == "--seconds") {
      if (!number(o.seconds)) return false;
    } else if (a == "--no-sim-log") {
      o.simLog = false;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--timestamp") {
      o.timeStamp = true;
    } else {
      return false;
    }
  }
  return true;
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

class RecordingDialogs : public Dialogs {
 public:
  std::vector<std::string> boxes;
  void MessageBox(const std::string& text, const std::string&) override { boxes.push_back(text); }
  std::optional<std::string> ChooseSaveFile(const FileChoice&) override { return std::nullopt; }
  std::optional<std::string> ChooseOpenFile(const FileChoice&) override { return std::nullopt; }
  bool RunModal(FormModel&) override { return false; }
};

// koru-sim in a process of its own; standard error (its counters) goes to a file.
class Simulator {
 public:
  Simulator(const std::vector<std::string>& args, const std::string& errFile) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (err >= 0) dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(KORU_SIM_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KORU_SIM_PATH, argv.data());
      _exit(127);
    }
    if (err >= 0) close(err);
    close(out[1]);
    out_ = out[0];
  }
  ~Simulator() {
    Stop();
    if (out_ >= 0) close(out_);
  }
  // "listening on 127.0.0.1:PORT"; 0 when it did not come within five seconds.
  int Port() {
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0 && read(out_, &c, 1) == 1) line += c;
    const std::string prefix = "listening on 127.0.0.1:";
    return line.rfind(prefix, 0) == 0 ? std::atoi(line.c_str() + prefix.size()) : 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The last "koru-sim stats: name=value ..." line of the file.
std::map<std::string, uint64_t> LastStats(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (line.rfind("koru-sim stats:", 0) == 0) last = line;
  std::map<std::string, uint64_t> stats;
  std::istringstream words(last);
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) stats[word.substr(0, eq)] = std::strtoull(word.c_str() + eq + 1, nullptr, 10);
  }
  return stats;
}

// The frames that start the lines of the CSV log (the decoded ORBX line starts with its frame,
// after "HH:MM:SS;" with TimeStamp on), and their time stamps as seconds of the day.
struct Logged {
  std::vector<std::string> frames;
  std::vector<int> stamps;
};

Logged LoggedFrames(const std::string& path) {
  Logged logged;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    int stamp = -1;
    size_t at = 0;
    if (line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ';') {
      stamp = std::atoi(line.c_str()) * 3600 + std::atoi(line.c_str() + 3) * 60 + std::atoi(line.c_str() + 6);
      at = 9;
    }
    if (line.size() <= at || line[at] != '[') continue;
    const size_t close = line.find(']', at);
    if (close == std::string::npos) continue;
    logged.frames.push_back(line.substr(at, close + 1 - at));
    logged.stamps.push_back(stamp);
  }
  return logged;
}

// Seconds of the local day, with fractions, of a wall-clock time.
double LocalSecondsOfDay(double epochSeconds) {
  const time_t whole = time_t(epochSeconds);
  tm local{};
  localtime_r(&whole, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + (epochSeconds - double(whole));
}

double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct SimLog {
  std::vector<std::string> frames;
  double firstTx = -1, lastTx = -1;  // seconds since the simulator started
};

// "<seconds> TX <frame>" lines of the simulator's log.
SimLog SentFrames(const std::string& path) {
  SimLog log;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tag = line.find(" TX ");
    if (tag == std::string::npos) continue;
    const double at = std::atof(line.c_str());
    if (log.firstTx < 0) log.firstTx = at;
    log.lastTx = at;
    log.frames.push_back(line.substr(tag + 4));
  }
  return log;
}

std::string Fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!Parse(argc, argv, opt)) {
    std::fprintf(stderr, "usage: %s [--rate FRAMES_PER_S] [--seconds S] [--no-sim-log] [--keep] [--check]\n", argv[0]);
    return 2;
  }
  const uint64_t count = uint64_t(opt.rate * opt.seconds);

  char folderTemplate[] = "/tmp/koru-whole-XXXXXX";
  if (!mkdtemp(folderTemplate)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = folderTemplate;
  const std::string simLogPath = folder + "/sim.log", simErrPath = folder + "/sim.err";

  // The simulator starts before Qt does, so that no Qt thread is forked.
  std::vector<std::string> simArgs{"--device", "ORBX", "--tcp", "0", "--rate", Fixed(opt.rate, 0),
                                   "--count", std::to_string(count), "--seed", "7", "--stats"};
  if (opt.simLog) simArgs.insert(simArgs.end(), {"--log", simLogPath});
  Simulator sim(simArgs, simErrPath);
  const int port = sim.Port();
  // The simulator's log counts from about when it announced its port, this clock from now: the
  // two agree to a millisecond or so.
  QElapsedTimer clock;
  clock.start();
  const double wallAtStart = WallSeconds();
  if (port <= 0) {
    std::fprintf(stderr, "whole_program: koru-sim did not start (%s)\n", KORU_SIM_PATH);
    return 1;
  }

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  RecordingDialogs dialogs;
  app::Application app(dialogs, folder);
  app::MainWindow& window = app.Window();
  CKORUDlg& s = app.Session();
  window.show();
  QCoreApplication::processEvents();

  // The operator: Analyze, reader mode ORBX (which turns framing on), Write To File, Connect.
  auto click = [&](int id) { static_cast<QAbstractButton*>(window.Control(id))->click(); };
  if (!s.analyze) click(ids::kAnalyze);
  s.SelectReaderMode("ORBX");
  if (!s.readerModeFraming) click(ids::kReaderModeFraming);
  if (opt.timeStamp && !s.timeStamp) click(ids::kTimeStamp);
  click(ids::kWriteToFile);
  if (!s.csvLog.IsOpen()) {
    std::fprintf(stderr, "whole_program: the CSV log did not open: %s\n",
                 dialogs.boxes.empty() ? "" : dialogs.boxes.back().c_str());
    return 1;
  }
  const std::string csvPath = s.csvLog.Path();

  // Frames delivered: with framing on, the automatic responses are checked once per frame.
  uint64_t delivered = 0;
  double firstFrame = -1, lastFrame = -1;
  auto responses = s.checkAutomaticResponses;
  s.checkAutomaticResponses = [&] {
    const double now = double(clock.nsecsElapsed()) / 1e9;
    if (delivered++ == 0) firstFrame = now;
    lastFrame = now;
    if (responses) responses();
  };

  // The UI thread's responsiveness: a 10 ms timer and how late each expiry comes.
  QTimer probe;
  qint64 connectNs = 0;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(10);
  qint64 lastProbe = -1, worstLateNs = 0, worstAtNs = 0, ticks = 0, lateOver16 = 0, lateOver100 = 0;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (lastProbe >= 0) {
      const qint64 late = now - lastProbe - 10'000'000;
      if (late > worstLateNs) {
        worstLateNs = late;
        worstAtNs = now - connectNs;
      }
      lateOver16 += late > 16'000'000;
      lateOver100 += late > 100'000'000;
    }
    lastProbe = now;
    ++ticks;
  });

  long rssStart = 0, rssPeak = 0;
  std::vector<long> rssSamples;
  double cpuStart = 0;
  s.connectionType = LinkKind::kTcp;
  s.ipAddress = "127.0.0.1";
  s.ipPort = port;
  cpuStart = CpuSeconds();
  rssStart = RssKb();
  probe.start();
  connectNs = clock.nsecsElapsed();
  click(ids::kConnect);

  // Ends when every frame has been delivered, or nothing more came for three seconds.
  QTimer watch;
  watch.setInterval(100);
  uint64_t seenAt = 0;
  qint64 quietSince = clock.elapsed();
  const qint64 deadline = clock.elapsed() + qint64((opt.seconds + 120) * 1000);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const long rss = RssKb();
    rssPeak = std::max(rssPeak, rss);
    if (clock.elapsed() % 1000 < 100) rssSamples.push_back(rss);
    if (delivered != seenAt) {
      seenAt = delivered;
      quietSince = clock.elapsed();
    }
    if (delivered >= count || clock.elapsed() - quietSince > 3000 || clock.elapsed() > deadline) QApplication::quit();
  });
  watch.start();
  QApplication::exec();
  // What is still queued (the last view refresh, log writes) is handled before measuring.
  QTimer::singleShot(200, [] { QApplication::quit(); });
  QApplication::exec();
  probe.stop();
  watch.stop();
  const double cpu = CpuSeconds() - cpuStart;
  const long rssEnd = RssKb();
  const bool connectedAtEnd = s.connected == 1;

  sim.Stop();
  const auto stats = LastStats(simErrPath);
  const auto stat = [&](const char* k) { auto it = stats.find(k); return it == stats.end() ? uint64_t(0) : it->second; };

  // The log against what the simulator sent.
  const Logged log = LoggedFrames(csvPath);
  const std::vector<std::string>& logged = log.frames;
  double stampEarliest = 0, stampLatest = 0;  // stamp minus the wall clock's second at sending
  size_t stampsChecked = 0, distinctStamps = 0;
  std::string logVerdict;
  bool logOk = false;
  double behind = -1, floodSeconds = -1;
  if (opt.simLog) {
    const SimLog sent = SentFrames(simLogPath);
    size_t mismatch = 0;
    while (mismatch < sent.frames.size() && mismatch < logged.size() && sent.frames[mismatch] == logged[mismatch]) ++mismatch;
    logOk = sent.frames.size() == logged.size() && mismatch == logged.size() && !logged.empty();
    logVerdict = logOk ? "all " + std::to_string(logged.size()) + " in order"
                       : std::to_string(logged.size()) + " of " + std::to_string(sent.frames.size()) +
                             ", first difference at frame " + std::to_string(mismatch);
    if (sent.lastTx >= 0) {
      behind = lastFrame - sent.lastTx;
      floodSeconds = sent.lastTx - sent.firstTx;
    }
    if (opt.timeStamp) {
      // Read no earlier than sent: a stamp may be the sending second or later, never earlier.
      int previous = -1;
      std::vector<double> txAt;
      {
        std::ifstream in(simLogPath, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
          if (line.find(" TX ") != std::string::npos) txAt.push_back(std::atof(line.c_str()));
      }
      for (size_t i = 0; i < logged.size() && i < txAt.size(); ++i) {
        if (log.stamps[i] < 0) continue;
        const double sentSecond = std::floor(LocalSecondsOfDay(wallAtStart + txAt[i]));
        const double d = double(log.stamps[i]) - sentSecond;
        if (d < -43200 || d > 43200) continue;  // across midnight
        if (stampsChecked++ == 0) stampEarliest = stampLatest = d;
        stampEarliest = std::min(stampEarliest, d);
        stampLatest = std::max(stampLatest, d);
        distinctStamps += log.stamps[i] != previous;
        previous = log.stamps[i];
      }
    }
  } else {
    logOk = logged.size() == stat("frames") && !logged.empty();
    logVerdict = std::to_string(logged.size()) + " of " + std::to_string(stat("frames")) + " (counter only)";
  }

  const double span = lastFrame - firstFrame;
  const double fps = span > 0 ? double(delivered - 1) / span : 0;
  const double worstLateMs = double(worstLateNs) / 1e6;
  long rssMin = rssStart, rssMax = rssStart;
  // Memory after the first second of traffic, when the console and buffers have filled.
  if (rssSamples.size() > 2) {
    rssMin = *std::min_element(rssSamples.begin() + 1, rssSamples.end());
    rssMax = *std::max_element(rssSamples.begin() + 1, rssSamples.end());
  }

  // Behind by less than a second when the flood stopped (-1: not known without the TX log).
  const bool keptUp = delivered == count && stat("dropped") == 0 && behind < 1.0;
  const bool responsive = worstLateMs <= 100;
  const double cpuPerMillion = delivered ? cpu / (double(delivered) / 1e6) : 0.0;
  const bool cheap = cpuPerMillion <= 3.0;
  const bool stampsTrue = !opt.timeStamp || (stampsChecked > 0 && stampEarliest >= -1 && stampLatest <= 1);
  std::printf("whole program: koru (offscreen Qt) <- koru-sim ORBX, %.0f frames/s for %.0f s, framing + Analyze ORBX + Write To File%s\n",
              opt.rate, opt.seconds, opt.timeStamp ? " + TimeStamp" : "");
  std::printf("%-44s %s\n", "metric", "value");
  std::printf("%-44s %s\n", "--------------------------------------------", "------------------------------");
  std::printf("%-44s %llu\n", "frames sent by koru-sim (counter)", (unsigned long long)stat("frames"));
  std::printf("%-44s %llu\n", "frames dropped by koru-sim (peer too slow)", (unsigned long long)stat("dropped"));
  std::printf("%-44s %llu\n", "frames received and decoded", (unsigned long long)delivered);
  std::printf("%-44s %.0f\n", "frames/s received and decoded", fps);
  if (floodSeconds >= 0) std::printf("%-44s %.2f\n", "flood length at koru-sim (s)", floodSeconds);
  // The two clocks agree to about a millisecond: a terminal that kept up shows 0.
  if (behind > -1) std::printf("%-44s %.3f\n", "behind when the flood stopped (s)", std::max(0.0, behind));
  std::printf("%-44s %.2f (%.2f per million frames)\n", "CPU seconds of the terminal process", cpu, cpuPerMillion);
  std::printf("%-44s %.1f at %.2f s (ticks %lld, >16 ms %lld, >100 ms %lld)\n", "event loop worst lateness (ms)",
              worstLateMs, double(worstAtNs) / 1e9, (long long)ticks, (long long)lateOver16, (long long)lateOver100);
  std::printf("%-44s %ld / %ld\n", "RSS at start / end (kB)", rssStart, rssEnd);
  std::printf("%-44s %ld .. %ld, peak %ld\n", "RSS during the flood after 1 s (kB)", rssMin, rssMax, rssPeak);
  std::printf("%-44s %s\n", "CSV log against the frames sent", logVerdict.c_str());
  if (opt.timeStamp)
    std::printf("%-44s %zu stamps, %zu distinct; %+.0f .. %+.0f s\n", "time stamp - wall clock second at sending",
                stampsChecked, distinctStamps, stampEarliest, stampLatest);
  std::printf("%-44s %s\n", "still connected at the end", connectedAtEnd ? "yes" : "no");
  for (const std::string& box : dialogs.boxes) std::printf("%-44s %s\n", "message box", box.c_str());
  std::printf("%-44s %s\n", "goal: keeps up, nothing dropped", keptUp ? "met" : "MISSED");
  std::printf("%-44s %s\n", "goal: event loop late by <= 100 ms", responsive ? "met" : "MISSED");
  std::printf("%-44s %s\n", "goal: CSV log holds every frame", logOk ? "met" : "MISSED");
  std::printf("%-44s %s\n", "goal: <= 3 CPU s per million frames", cheap ? "met" : "MISSED");
  if (opt.timeStamp) std::printf("%-44s %s\n", "goal: time stamps within 1 s of the wall clock", stampsTrue ? "met" : "MISSED");

  if (opt.keep) {
    std::printf("program folder kept: %s\n", folder.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  return opt.check && !(keptUp && responsive && logOk && cheap && stampsTrue) ? 1 : 0;
}
