/*
 * Runs every planned device in one process on a single epoll loop until a stop signal or the end
 * of --duration. The signal handlers only set flags. The four handled signals stay blocked except
 * inside the poller's wait, which unblocks them through the mask that InstallSignals returns, so
 * the loop reads each flag at a known point. Each pass handles the report and cut flags, turns
 * every station whose wake time has come, takes the earliest remaining wake as the wait timeout,
 * flushes the logs and then blocks. Any log or endpoint that fails to open ends the run with code
 * 1 before any ready line is printed.
 */
#include "simulator.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "poller.h"

namespace koru::sim {
namespace {

// Each flag is set only by its handler and cleared only by the main loop.
volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gReport = 0;
volatile sig_atomic_t gCut = 0;

extern "C" void OnStopSignal(int) { gStop = 1; }
extern "C" void OnReportSignal(int) { gReport = 1; }
extern "C" void OnCutSignal(int) { gCut = 1; }

// Set during static initialisation, so Now() counts seconds from process start, and --duration is
// compared against that count.
const std::chrono::steady_clock::time_point gStart = std::chrono::steady_clock::now();

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count(); }

// Two descriptors a device at most; a large site needs more than the usual soft limit.
void RaiseDescriptorLimit() {
  rlimit limit{};
  // The soft limit is raised to the hard limit only when it is below it, and a failure is ignored.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The signals are blocked except while waiting, so none is lost between checks.
sigset_t InstallSignals() {
  struct sigaction stop{}, report{}, cut{}, ignore{};
  stop.sa_handler = OnStopSignal;
  report.sa_handler = OnReportSignal;
  cut.sa_handler = OnCutSignal;
  // With SIGPIPE ignored, a write to a peer that has gone fails with an error instead of ending
  // the process, and Flush then disconnects that peer.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGUSR1, &report, nullptr);
  sigaction(SIGUSR2, &cut, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&blocked, sig);
  // The mask in force before blocking is saved into waitMask. The next line removes the four
  // signals from it, so the wait accepts exactly those.
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigdelset(&waitMask, sig);
  return waitMask;
}

void PrintStats(const std::vector<std::unique_ptr<Station>>& stations, bool named) {
  std::string text;
  // An unnamed plan holds exactly one device, which gets a bare stats line.
  if (!named) {
    text = StatsLine(stations.front()->Counters());
  } else {
    SimCounters total;
    for (const auto& station : stations) {
      const SimCounters c = station->Counters();
      total += c;
      text += "koru-sim stats: device=" + station->Spec().name + " kind=" +
              std::string(DeviceKindName(station->Spec().kind)) + " " + CounterFields(c) + "\n";
    }
    text += "koru-sim stats: total devices=" + std::to_string(stations.size()) + " " + CounterFields(total) + "\n";
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Cuts every device while any is up, else restores them all.
void ToggleCut(const std::vector<std::unique_ptr<Station>>& stations, bool named) {
  // For example, with three devices of which one is already cut, all three are cut. Station::Cut
  // returns at once for the one already down. Only when every device is cut are they all restored,
  // and a device that fails is reported without stopping the others.
  const bool anyUp = std::any_of(stations.begin(), stations.end(), [](const auto& s) { return !s->IsCut(); });
  for (const auto& station : stations) {
    if (anyUp) {
      station->Cut();
      continue;
    }
    std::string error;
    if (station->Restore(&error)) {
      std::printf("%s\n", station->ReadyLine(named).c_str());
    } else {
      std::fprintf(stderr, "koru-sim: %s%s\n", named ? (station->Spec().name + ": ").c_str() : "", error.c_str());
    }
  }
  std::fflush(stdout);
}

int TimeoutMs(double wake, const SimOptions& options) {
  constexpr double kIdleWake = 1.0;  // now and then, even with nothing scheduled
  // With no wake scheduled, wake is infinity, so the wait is capped at one second.
  double wait = std::min(kIdleWake, wake - Now());
  if (options.duration) wait = std::min(wait, *options.duration - Now());
  // Rounded up: a frame goes out at most a millisecond late, and the loop never spins early.
  return wait <= 0 ? 0 : static_cast<int>(std::ceil(wait * 1000));
}

}  // namespace

int RunSimulator(const SimOptions& options, const SitePlan& plan) {
  RaiseDescriptorLimit();
  const auto fail = [&](const DeviceSpec* spec, const std::string& what) {
    std::fprintf(stderr, "koru-sim: %s%s\n", spec && plan.named ? (spec->name + ": ").c_str() : "", what.c_str());
    return 1;
  };
  // Only a named plan uses the log path as a folder with one file per device, and a folder that
  // already exists is accepted.
  if (plan.named && !options.logPath.empty() && mkdir(options.logPath.c_str(), 0777) < 0 && errno != EEXIST) {
    return fail(nullptr, "cannot make the log folder " + options.logPath + ": " + std::strerror(errno));
  }

  Poller poller;
  if (!poller.Ok()) return fail(nullptr, std::string("epoll: ") + std::strerror(errno));
  const uint64_t clockSeed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::vector<std::unique_ptr<Station>> stations;
  stations.reserve(plan.devices.size());
  for (size_t i = 0; i < plan.devices.size(); ++i) {
    const DeviceSpec& spec = plan.devices[i];
    FILE* log = nullptr;
    if (!spec.logPath.empty()) {
      // The "e" flag requests close-on-exec. Opening with "w" truncates any earlier log.
      log = std::fopen(spec.logPath.c_str(), "we");
      if (!log) return fail(&spec, "cannot write " + spec.logPath + ": " + std::strerror(errno));
    }
    std::string error;
    std::unique_ptr<Endpoint> endpoint =
        spec.pty ? OpenPtyEndpoint(spec.link, &error) : OpenTcpEndpoint(spec.bind, spec.port, &error);
    if (!endpoint) {
      if (log) std::fclose(log);
      return fail(&spec, error);
    }
    // Unseeded devices get consecutive seeds from one clock reading, so two devices in one run
    // never share a seed.
    const uint64_t seed = spec.seed ? *spec.seed : clockSeed + i;
    stations.push_back(std::make_unique<Station>(spec, seed, std::move(endpoint), log, poller, Now));
  }

  // The handlers are installed before the ready lines go out, so a signal sent by something
  // reacting to a ready line is already caught.
  const sigset_t waitMask = InstallSignals();
  for (const auto& station : stations) std::printf("%s\n", station->ReadyLine(plan.named).c_str());
  std::fflush(stdout);
  for (const auto& station : stations) station->Start();

  int code = 0;
  while (!gStop) {
    const double now = Now();
    if (options.duration && now >= *options.duration) break;
    if (gReport) {
      gReport = 0;
      PrintStats(stations, plan.named);
    }
    if (gCut) {
      gCut = 0;
      ToggleCut(stations, plan.named);
    }
    double wake = std::numeric_limits<double>::infinity();
    for (const auto& station : stations) {
      // Only stations that are due are turned. The others keep the wake time they computed
      // earlier.
      if (station->NextWake() <= now) station->Turn(now);
      wake = std::min(wake, station->NextWake());
    }
    for (const auto& station : stations) station->FlushLog();
    // EINTR is the normal result when a signal arrives during the wait, and the loop then checks
    // the flags again.
    if (poller.Wait(TimeoutMs(wake, options), waitMask) < 0 && errno != EINTR) {
      code = fail(nullptr, std::string("epoll: ") + std::strerror(errno));
      break;
    }
  }
  // Each station makes a last non-blocking flush and writes its stop line before the optional
  // final stats.
  for (const auto& station : stations) station->Stop();
  if (options.stats) PrintStats(stations, plan.named);
  return code;
}

}  // namespace koru::sim
