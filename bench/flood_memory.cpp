// Memory and time under hostile input: a device that floods the terminal with data the framing
// can never deliver. Each scenario feeds its data through the receive pipeline (bracket framing
// on, ORBX decoding; TCP reads of 1024 bytes, or the serial listener's frame cutter when the
// link library is built) in a process of its own, and reports the peak resident memory
// (getrusage ru_maxrss) and the CPU time per MB near the start and at the end of the flood:
// both must stay flat however much arrives.
//
// usage: flood_memory [--mb N] [--limit-mb L] [--check]
//   --check: exit with status 1 when a bounded scenario's peak reaches the limit (default 64 MB)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "headless.h"
#ifdef KORU_BENCH_HAVE_LINK
#include "frame_cutter.h"
#endif

namespace {

using namespace koru;
// CPU time of this thread: the machine may be shared, and waiting for a core is not our time.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

constexpr size_t kMB = 1 << 20;

struct Scenario {
  const char* name;
  bool binary;
  bool analyze;
  bool bounded;         // held to the memory limit
  bool serial;          // through the serial listener's frame cutter (else TCP reads)
  std::string opening;  // sent once before the flood
  std::string block;    // one MB of flood, sent again and again
};

std::string Repeat(std::string_view pattern, size_t size) {
  std::string out;
  out.reserve(size);
  while (out.size() < size) out.append(pattern.substr(0, size - out.size()));
  return out;
}

#ifdef KORU_BENCH_HAVE_LINK
constexpr int kScenarios = 7;
#else
constexpr int kScenarios = 5;
#endif

// Built in the scenario's own process, so that no other scenario's data counts in its peak.
Scenario MakeScenario(int i) {
  // Text with end delimiters, line breaks and parentheses, but no "[".
  const char* noStart = "0A1B2C3D4E5F] device noise )\r\n";
  // No bracket at all: once "[" is open nothing closes it.
  const char* noEnd = "0A1B2C3D4E5F device noise )\r\n";
  // Bytes whose hexadecimal text holds neither "5B" nor "5D", not even across two bytes.
  const char* hexQuiet = "\x41\x20\x0D\x0A\x30\x31\x7F\xE0";
  switch (i) {
    case 0: return {"tcp ascii, no start delimiter", false, true, true, false, "", Repeat(noStart, kMB)};
    case 1: return {"tcp ascii, start never closed", false, true, true, false, "[", Repeat(noEnd, kMB)};
    case 2: return {"tcp binary, no start delimiter", true, true, true, false, "", Repeat(hexQuiet, kMB)};
    case 3: return {"tcp binary, start never closed", true, true, true, false, "\x5B", Repeat(hexQuiet, kMB)};
    case 4:  // frames longer than any real one (100 KiB), each delivered whole and printed
      return {"tcp ascii, 100 KiB frames, Analyze off", false, false, true, false, "",
              Repeat("[" + std::string(100 * 1024 - 2, 'x') + "]", kMB)};
    case 5: return {"serial ascii, no start delimiter", false, true, true, true, "", Repeat(noStart, kMB)};
    default: return {"serial ascii, start never closed", false, true, true, true, "[", Repeat(noEnd, kMB)};
  }
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs in the child: feeds the scenario and prints its row. Exit status 1 when over the limit.
int RunScenario(int index, size_t megabytes, long limitKb) {
  const Scenario s = MakeScenario(index);
  bench::Headless h(kOrbx, s.binary, s.analyze);
  std::function<void(std::string_view)> receive = [&h](std::string_view data) { h.Receive(data); };
#ifdef KORU_BENCH_HAVE_LINK
  // The serial listener cuts the bytes into records before the session sees them.
  h.listener.frameMode = 1;
  FrameCutter cutter(h.listener,
                     [&h](std::string bytes) { h.ReceiveRecord(bytes); });
  if (s.serial) {
    receive = [&cutter](std::string_view data) {
      for (size_t at = 0; at < data.size(); at += 1024) {
        cutter.Feed(data.substr(at, 1024));
        cutter.EndOfRead();
      }
    };
  }
#endif
  const long startKb = PeakRssKb();
  receive(s.opening);
  std::vector<double> msPerMb;
  msPerMb.reserve(megabytes);
  for (size_t i = 0; i < megabytes; ++i) {
    const double t0 = CpuMs();
    receive(s.block);
    msPerMb.push_back(CpuMs() - t0);
  }
  // The first MB grows the buffers to their cap; then the mean of the next tenth of the flood
  // (at least one MB), of the last tenth, and the slowest MB after the first.
  const size_t tenth = std::max<size_t>(1, megabytes / 10);
  double start = 0, end = 0, slowest = 0;
  size_t startCount = 0;
  for (size_t i = 1; i <= tenth && i < megabytes; ++i, ++startCount) start += msPerMb[i];
  for (size_t i = 0; i < tenth; ++i) end += msPerMb[megabytes - 1 - i] / double(tenth);
  start = startCount ? start / double(startCount) : msPerMb.front();
  for (size_t i = 1; i < megabytes; ++i) slowest = std::max(slowest, msPerMb[i]);
  const long peakKb = PeakRssKb();
  const bool over = s.bounded && peakKb >= limitKb;
  std::printf("%-40s %6zu %8.3f %8.3f %8.3f %8.3f %8.1f %8.1f %8.1f  %s\n", s.name, megabytes, msPerMb.front(),
              start, end, slowest,
              double(startKb) / 1024, double(peakKb) / 1024,
              double(h.Buffer().Size()) / 1024,
              !s.bounded ? "(not bounded)" : over ? "OVER LIMIT" : "ok");
  std::fflush(stdout);
  return over ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = 100;
  long limitMb = 64;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mb") && i + 1 < argc) {
      megabytes = size_t(std::max(1, std::atoi(argv[++i])));
    } else if (!std::strcmp(argv[i], "--limit-mb") && i + 1 < argc) {
      limitMb = std::atol(argv[++i]);
    } else if (!std::strcmp(argv[i], "--check")) {
      check = true;
    } else {
      std::fprintf(stderr, "usage: %s [--mb N] [--limit-mb L] [--check]\n", argv[0]);
      return 2;
    }
  }

  std::printf("Flood through the receive pipeline (framing on, ORBX), %zu MB per scenario, limit %ld MB\n",
              megabytes, limitMb);
  std::printf("CPU ms per MB: the 1st MB (buffers grow to their cap), the mean of the next tenth of the flood\n"
              "(start), of the last tenth (end), and the slowest MB after the 1st (max).\n");
  std::printf("%-40s %6s %8s %8s %8s %8s %8s %8s %8s\n", "scenario", "MB", "1st MB", "start", "end", "max",
              "RSS0 MB", "peak MB", "buf KiB");
  std::fflush(stdout);

  int failures = 0;
  for (int i = 0; i < kScenarios; ++i) {
    pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 2;
    }
    if (child == 0) _exit(RunScenario(i, megabytes, limitMb * 1024));
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) {
      std::printf("scenario %d died (signal %d)\n", i, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      ++failures;
    } else if (WEXITSTATUS(status) != 0) {
      ++failures;
    }
  }
  return check && failures ? 1 : 0;
}
