// koru-gateway: every reader of a site on one event loop, kept alive, logged per day, shared on
// TCP ports; run by systemd as a notify service.
#include <getopt.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "gateway.h"
#include "gateway_clock.h"
#include "gateway_config.h"
#include "host_address.h"
#include "journal.h"
#include "mqtt_link.h"
#include "poll_event_loop.h"
#include "reader_output.h"
#include "status_service.h"
#include "text.h"

namespace {

using namespace koru;
using namespace koru::gateway;

constexpr const char* kDefaultConfig = "/etc/koru/gateway.ini";
constexpr const char* kSelf = "koru-gateway";
// Test hook, not a user option: the wall clock starts at this local time ("YYYY-MM-DD HH:MM:SS")
// and runs on from there, so that a test sees a midnight within seconds.
constexpr const char* kTestClockVariable = "KORU_GATEWAY_TEST_CLOCK";
// A --status older than this, of a gateway whose process cannot be looked at, means it does not
// run (it rewrites the file each second).
constexpr int kStaleStatusS = 10;

enum Exit { kOk = 0, kFailure = 1, kBadConfig = 2, kNotRunning = 3 };

enum OptionId : int { kConfig = 256, kCheck, kStatus, kHelp, kVersion };
struct OptionSpec {
  const char* name;
  const char* value;
  OptionId id;
  const char* help;
};
constexpr OptionSpec kOptions[] = {
    {"config", "FILE", kConfig, "the configuration file (default /etc/koru/gateway.ini)"},
    {"check", nullptr, kCheck, "check the configuration, print what would run, exit (2: errors)"},
    {"status", nullptr, kStatus, "print what the running gateway of this configuration runs"},
    {"help", nullptr, kHelp, "this text"},
    {"version", nullptr, kVersion, "show the version and exit"},
};

std::string Usage() {
  std::string text =
      "Usage: koru-gateway [--config FILE] [--check | --status]\n"
      "Runs the radio-tag readers of a site: each one kept connected, its frames decoded and\n"
      "logged per day in the state folder, its byte stream shared on a TCP port.\n\n";
  for (const OptionSpec& o : kOptions) {
    std::string left = std::string("  --") + o.name + (o.value ? std::string(" ") + o.value : "");
    left.resize(18, ' ');
    text += left + o.help + "\n";
  }
  text += "\nSIGHUP reloads the configuration; SIGTERM stops. See koru-gateway(8).\n";
  return text;
}

// SIGTERM, SIGINT and SIGHUP read from a descriptor on the loop: nothing runs inside a handler.
int BlockSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file size limit stops a log like a full disk does, instead of killing the process.
  signal(SIGXFSZ, SIG_IGN);
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

bool MakeFolders(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += part;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    partial += '/';
  }
  return true;
}

int Check(const ConfigResult& loaded) {
  // Errors and descriptions echo the file's bytes: shown escaped, never raw to a terminal.
  for (const ConfigError& w : loaded.warnings) std::cerr << w.Text() << "\n";
  if (!loaded.Ok()) {
    for (const ConfigError& e : loaded.errors) std::cerr << e.Text() << "\n";
    std::cerr << ShownBytes(loaded.config.file) << ": " << loaded.errors.size()
              << (loaded.errors.size() == 1 ? " error" : " errors") << ", nothing started\n";
    return kBadConfig;
  }
  const GatewayConfig& g = loaded.config;
  std::ostringstream out;
  out << "site " << g.site << ", state folder " << g.stateFolder << ", logs kept " << g.keepDays << " days, "
      << g.readers.size() << (g.readers.size() == 1 ? " reader" : " readers") << "\n";
  size_t shared = 0, shareBytes = 0;
  for (const ReaderConfig& r : g.readers) {
    out << r.Describe() << "\n";
    if (r.sharePort) ++shared, shareBytes += size_t(r.shareClients) * r.shareClientBufferBytes;
  }
  if (shared)
    out << "share ports: " << shared << ", their clients' buffers " << ((shareBytes + (1 << 20) - 1) >> 20)
        << " MiB at most\n";
  if (g.mqtt.enabled) {
    const MqttSettings& m = g.mqtt;
    out << "mqtt: broker " << HostPortText(m.host, m.port) << (m.Tls() ? " (TLS)" : "")
        << (m.user.empty() ? "" : ", user " + m.user) << ", topics koru/" << g.site << "/#, spool "
        << m.spoolMessages << " messages / " << m.spoolMb << " MiB, batches of " << m.batchReadings << " or "
        << m.batchMs << " ms" << (m.frames ? ", frames" : "") << ", orders: ";
    for (size_t i = 0; i < m.orderReaders.size(); ++i) out << (i ? ", " : "") << m.orderReaders[i];
    out << (m.orderReaders.empty() ? "none\n" : "\n");
  } else {
    out << "mqtt: off (no [MQTT] HOST)\n";
  }
  out << (g.http.enabled ? "http: status page on " + g.http.Url() + ", metrics on " + g.http.Url() + "metrics\n"
                         : std::string("http: off (no [HTTP] PORT)\n"));
  std::cout << ShownBytes(out.str(), true);
  return kOk;
}

// Whether the gateway of this state folder runs is told by its process, not by the age of its
// status: a gateway that cannot write its status (a full disk, no descriptors left) still runs,
// and one killed outright does not, from that moment.
int PrintStatus(const GatewayConfig& g) {
  const std::string path = g.stateFolder + "/" + Gateway::kStatusFileName;
  const std::string file = ShownBytes(g.file);
  const std::optional<Gateway::PidRecord> pid = Gateway::ReadPidFile(g.stateFolder);
  const Gateway::Liveness liveness = pid ? Gateway::LivenessOf(*pid) : Gateway::Liveness::kUnknown;
  if (liveness == Gateway::Liveness::kGone) {
    std::cout << "koru-gateway is not running for " << file << " (pid " << pid->pid
              << " ended without a clean stop)\n";
    return kNotRunning;
  }
  struct stat st {};
  std::ifstream in(path);
  if (!in || ::stat(path.c_str(), &st) != 0) {
    if (liveness == Gateway::Liveness::kRunning) {
      std::cout << "koru-gateway runs for " << file << " (pid " << pid->pid << ") but its status "
                << ShownBytes(path) << " cannot be read: " << LowerFirst(std::strerror(errno))
                << "; its journal says why\n";
      return kOk;
    }
    std::cout << "koru-gateway is not running for " << file << " (no " << ShownBytes(path) << ")\n";
    return kNotRunning;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::cout << ShownBytes(text, true);
  const long age = long(time(nullptr) - st.st_mtime);
  if (age <= kStaleStatusS) return kOk;
  if (liveness == Gateway::Liveness::kRunning) {
    std::cout << "This status is " << age << " s old: the gateway (pid " << pid->pid
              << ") runs but cannot write it now; its journal says why.\n";
    return kOk;
  }
  std::cout << "This status is " << age << " s old: the gateway does not run any more.\n";
  return kNotRunning;
}

constexpr int kRoundMs = 50;

int Run(const std::string& configPath, ConfigResult loaded) {
  const Journal journal;
  int64_t offset = 0;
  if (const char* test = std::getenv(kTestClockVariable)) {
    const auto o = GatewayClock::OffsetToShow(test);
    if (!o) {
      journal.Say(Priority::kError, kSelf, std::string(kTestClockVariable) + " is not YYYY-MM-DD HH:MM:SS");
      return kFailure;
    }
    offset = *o;
  }
  GatewayClock clock(offset);
  if (!MakeFolders(loaded.config.stateFolder)) {
    journal.Say(Priority::kError, kSelf,
                "cannot make the state folder " + loaded.config.stateFolder + ": " + LowerFirst(std::strerror(errno)));
    return kFailure;
  }
  const int signals = BlockSignals();
  PollEventLoop loop;
  // Readers send a frame every few tens of milliseconds each: one wake-up for all that arrived
  // in a round costs far less than one per arrival, for at most a round's delay.
  loop.SetRoundInterval(std::chrono::milliseconds(kRoundMs));
  Gateway gateway(loop, clock, journal);
  MqttLink mqtt(loop, gateway, journal);
  gateway.AddOutput(&mqtt);
  StatusService status(loop, gateway, mqtt, clock, journal);
  gateway.AddOutput(&status.Board());
  // The readers and their logs run without the broker: MQTT down is said, not fatal.
  if (const Status applied = mqtt.Apply(loaded.config); !applied)
    journal.Say(
        Priority::kError, kSelf,
        "mqtt: cannot start: " + applied.Reason() + "; the readers run on, nothing is published until a reload");

  uint64_t watchdogUs = 0;
  const bool watchdog = sd_watchdog_enabled(0, &watchdogUs) > 0;
  gateway.onTick = [&] {
    status.Tick();
    if (watchdog) sd_notify(0, "WATCHDOG=1");
  };
  bool quit = false;
  loop.WatchReadable(signals, [&] {
    signalfd_siginfo info{};
    while (::read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
      if (info.ssi_signo == SIGHUP) {
        sd_notify(0, "RELOADING=1");
        ConfigResult again = LoadGatewayConfig(configPath);
        if (!again.Ok()) {
          for (const ConfigError& e : again.errors) journal.Say(Priority::kError, kSelf, e.Text());
          journal.Say(Priority::kError, kSelf, "reload refused: the readers run on as they were");
        } else {
          for (const ConfigError& w : again.warnings) journal.Say(Priority::kWarning, kSelf, w.Text());
          if (again.config.stateFolder != gateway.Config().stateFolder) MakeFolders(again.config.stateFolder);
          if (const Status applied = mqtt.Apply(again.config); !applied)
            journal.Say(Priority::kError, kSelf,
                        "mqtt: cannot start: " + applied.Reason() + "; nothing published until a reload");
          const Gateway::Changes c = gateway.Apply(again.config);
          status.Apply(again.config.http);
          journal.Say(Priority::kNotice, kSelf,
                      Format("reloaded %s: %d started, %d stopped, %d restarted, %d unchanged", configPath.c_str(),
                             c.started, c.stopped, c.restarted, c.kept));
        }
        sd_notify(0, Format("READY=1\nSTATUS=%zu readers", gateway.ReaderCount()).c_str());
      } else {
        journal.Say(Priority::kNotice, kSelf, std::string("stopping on ") + strsignal(int(info.ssi_signo)));
        quit = true;
        loop.Quit();
      }
    }
  });

  for (const ConfigError& w : loaded.warnings) journal.Say(Priority::kWarning, kSelf, w.Text());
  const Gateway::Changes c = gateway.Apply(loaded.config);
  status.Apply(loaded.config.http);
  journal.Say(Priority::kNotice, kSelf,
              Format("%s %s: site %s, %d readers, configuration %s", kSelf, KORU_VERSION, loaded.config.site.c_str(),
                     c.started, configPath.c_str()));
  sd_notify(0, Format("READY=1\nSTATUS=%zu readers", gateway.ReaderCount()).c_str());
  while (!quit) loop.Run();
  sd_notify(0, "STOPPING=1");
  status.Stop();
  gateway.Stop();
  // After the readers: their last readings are in the batches the output spools now.
  mqtt.Stop();
  journal.Say(Priority::kNotice, kSelf,
              Format("stopped: every log committed; worst loop lateness %lld ms",
                     static_cast<long long>(gateway.WorstLatenessMs())));
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath = kDefaultConfig;
  bool check = false, status = false;
  std::vector<option> longOptions;
  for (const OptionSpec& o : kOptions) longOptions.push_back({o.name, o.value ? required_argument : no_argument, nullptr, o.id});
  longOptions.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, ":", longOptions.data(), nullptr);
    if (c == -1) break;
    switch (c) {
      case kConfig: configPath = optarg; break;
      case kCheck: check = true; break;
      case kStatus: status = true; break;
      case kHelp: std::cout << Usage(); return kOk;
      case kVersion: std::cout << kSelf << " " << KORU_VERSION << "\n"; return kOk;
      default:
        std::cerr << kSelf << ": " << (optind > 0 && optind <= argc ? argv[optind - 1] : "?")
                  << (c == ':' ? " needs a value" : " is not an option") << "\n" << Usage();
        return kBadConfig;
    }
  }
  if (optind < argc) {
    std::cerr << kSelf << ": unexpected argument " << argv[optind] << "\n" << Usage();
    return kBadConfig;
  }
  if (check && status) {
    std::cerr << kSelf << ": --check and --status exclude each other\n";
    return kBadConfig;
  }
  ConfigResult loaded = LoadGatewayConfig(configPath);
  if (check || !loaded.Ok()) return Check(loaded);
  if (status) return PrintStatus(loaded.config);
  return Run(configPath, std::move(loaded));
}
