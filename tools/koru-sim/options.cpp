/*
 * Turns the command-line words into SimOptions, with one table, kOptions, driving both the
 * getopt_long table and the option lines of the help text. ParseCommandLine scans with
 * getopt_long, checks each value through the Parse helpers, then rejects option combinations that
 * exclude each other. The first error becomes one message naming the option and ends the scan at
 * once; only a complete scan with no stray argument yields the Run action. UsageText and
 * VersionText supply the Help and Version output.
 */
#include "options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "device_util.h"

namespace koru::sim {
namespace {

// from_chars takes digits only, with no sign or spaces, treats overflow past uint64_t as an error,
// and the end check rejects trailing text: "12x" and "-1" both fail.
bool ParseUnsigned(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// stod throws when there is no number or it is out of range, caught here; `used` must cover the
// whole text, and isfinite refuses "inf" and "nan".
bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    *value = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size() && std::isfinite(*value);
}

// Identifiers start at 256 so none collides with a character getopt_long returns, such as 'h', ':'
// or '?'.
enum OptionId : int {
  kDevice = 256, kDevices, kSite, kReplay, kSpeed, kTcp, kBind, kPty, kLink, kRate, kCount, kDuration,
  kSeed, kCommit, kLog, kStats, kHelp, kVersion,
};

// Every option once: getopt's table and the help text are made from it.
struct OptionSpec {
  const char* name;
  const char* value;  // the value's name in the help, nullptr for a switch
  OptionId id;
  const char* help;   // lines after the first are indented under it
};

// The order here is the order of the help text and of the getopt table; the device entry's help is
// null because OptionLines puts the list of kinds there.
constexpr OptionSpec kOptions[] = {
    {"device", "NAME", kDevice, nullptr},  // the kinds are listed from the device table
    {"devices", "N", kDevices,
     "N devices of the --device kind, named KIND-1 to KIND-N: TCP ports PORT to\n"
     "PORT+N-1 (free ports with --tcp 0), or N pseudo-terminals with --pty"},
    {"site", "FILE", kSite, "play the devices of a site file (see Site file)"},
    {"replay", "FILE", kReplay,
     "send the TX lines of a --log file with their timing, from the start\n"
     "for each new client; orders are logged, not answered"},
    {"speed", "F", kSpeed, "with --replay: play F times as fast (default 1)"},
    {"tcp", "PORT", kTcp, "listen on TCP PORT (default 10001; 0 picks a free port),\none client at a time"},
    {"bind", "ADDR", kBind, "listen on this IPv4 or IPv6 address instead of 127.0.0.1"},
    {"pty", nullptr, kPty, "create a pseudo-terminal and print the device path to open"},
    {"link", "PATH", kLink, "with --pty: also make PATH a symbolic link to it\n(PATH-1 to PATH-N with --devices)"},
    {"rate", "N", kRate, "spontaneous frames per second (default 3; 0: answers only)"},
    {"count", "N", kCount, "stop spontaneous traffic after N frames"},
    {"duration", "S", kDuration, "exit after S seconds"},
    {"seed", "S", kSeed, "repeat the traffic of an earlier run with the same seed\n(device I of several: S+I-1)"},
    {"commit", "HH", kCommit, "KVR Register Changes commit value, two hex digits (default A5)"},
    {"log", "FILE", kLog,
     "record what was received and sent; with several devices FILE is a\nfolder holding NAME.log for each"},
    {"stats", nullptr, kStats, "print counters to stderr on exit (SIGUSR1 prints them any time)"},
    {"help", nullptr, kHelp, "this text"},
    {"version", nullptr, kVersion, "show the version and exit"},
};

// nullptr for 'h', 0 and anything else not in the table; callers then fall back to another name.
const OptionSpec* FindOption(int id) {
  for (const OptionSpec& o : kOptions) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

// Names in kAllDeviceKinds order, comma-separated; used by the help and by the unknown-device
// error.
std::string DeviceList() {
  std::string devices;
  for (DeviceKind kind : kAllDeviceKinds) {
    if (!devices.empty()) devices += ", ";
    devices += DeviceKindName(kind);
  }
  return devices;
}

// Names shorter than 19 characters are padded to column 20; longer ones put their help on the next
// line, indented to column 20 like every help line after a newline. "  --device NAME" is 15
// characters, so it gets 5 spaces.
std::string OptionLines() {
  constexpr size_t kColumn = 20;
  const std::string indent(kColumn, ' ');
  std::string text;
  for (const OptionSpec& o : kOptions) {
    std::string left = std::string("  --") + o.name;
    if (o.value) left += std::string(" ") + o.value;
    left += left.size() < kColumn - 1 ? std::string(kColumn - left.size(), ' ') : "\n" + indent;
    const std::string help = o.help ? o.help : DeviceList();
    text += left;
    for (char c : help) {
      text += c;
      if (c == '\n') text += indent;
    }
    text += '\n';
  }
  return text;
}

// "--name" for an argument as typed ("--rate=5" -> "--rate").
std::string OptionWord(const char* arg) {
  // An argument without '=' is returned whole.
  const std::string text = arg;
  return text.substr(0, text.find('='));
}

// The long options that `word` ("--d") abbreviates.
std::vector<std::string> Completions(const std::string& word) {
  std::vector<std::string> names;
  // Only words starting with "--" and longer than it are completed, so "--" alone gives nothing;
  // "--d" gives --device, --devices and --duration.
  if (word.rfind("--", 0) != 0 || word.size() <= 2) return names;
  const std::string stem = word.substr(2);
  for (const OptionSpec& o : kOptions) {
    if (std::string_view(o.name).substr(0, stem.size()) == stem) names.push_back(std::string("--") + o.name);
  }
  return names;
}

}  // namespace

// 0 is accepted; the help documents it as picking a free port.
bool ParsePort(const std::string& text, uint16_t* port, std::string* why) {
  uint64_t value = 0;
  if (!ParseUnsigned(text, &value) || value > 65535) {
    *why = "needs a port number, 0 to 65535";
    return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

bool ParseRate(const std::string& text, double* rate, std::string* why) {
  double value = 0;
  // 10e6 is ten million, matching the message.
  if (!ParseNumber(text, &value) || value < 0 || value > 10e6) {
    *why = "needs a number of frames per second, 0 to 10000000";
    return false;
  }
  *rate = value;
  return true;
}

bool ParseCount(const std::string& text, uint64_t* count, std::string* why) {
  if (!ParseUnsigned(text, count)) {
    *why = "needs a whole number";
    return false;
  }
  return true;
}

// Seeds follow the same whole-number rule as counts, so the message speaks of a whole number.
bool ParseSeed(const std::string& text, uint64_t* seed, std::string* why) { return ParseCount(text, seed, why); }

// Exactly two digits in either case: "a5" gives 0xA5, while "5" and "0A5" fail.
bool ParseCommitValue(const std::string& text, uint8_t* value, std::string* why) {
  if (text.size() != 2 || !IsHexDigits(text)) {
    *why = "needs two hexadecimal digits";
    return false;
  }
  *value = static_cast<uint8_t>(HexValue(text));
  return true;
}

bool ParseSpeed(const std::string& text, double* speed, std::string* why) {
  double value = 0;
  if (!ParseNumber(text, &value) || value < 0.001 || value > 1e6) {
    *why = "needs a time factor, 0.001 to 1000000";
    return false;
  }
  *speed = value;
  return true;
}

// Only validates, and the caller stores the text as typed; inet_pton takes numeric addresses only,
// so host names fail.
bool ParseBindAddress(const std::string& text, std::string* why) {
  in_addr addr{};
  in6_addr addr6{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1 && inet_pton(AF_INET6, text.c_str(), &addr6) != 1) {
    *why = "needs an IPv4 or IPv6 address";
    return false;
  }
  return true;
}

std::string UsageText() {
  return "Usage: koru-sim --device NAME [options]\n"
         "  or:  koru-sim --site FILE [options]\n"
         "  or:  koru-sim --replay FILE [options]\n"
         "Plays simulated devices for the KORU terminal: sends their frames and answers their orders.\n"
         "\n"
         "Each simulated device listens on a loopback TCP port or a pseudo-terminal and sends\n"
         "realistic spontaneous frames; readers answer parameter orders from their own table.\n"
         "One process plays one device, a whole site (--devices, --site) or a recorded capture\n"
         "(--replay), all on one event loop.\n"
         "\n"
         "Options:\n" +
         OptionLines() +
         "\n"
         "Values go as --opt VALUE or --opt=VALUE. A bad option ends the program with status 2 and\n"
         "one line naming it.\n"
         "\n"
         "Ready lines:\n"
         "  One device prints where to reach it on stdout: \"listening on 127.0.0.1:PORT\" or the\n"
         "  pseudo-terminal's path. Several devices print one line each once all are ready:\n"
         "  \"NAME KIND listening on 127.0.0.1:PORT\" or \"NAME KIND /dev/pts/N\".\n"
         "\n"
         "Site file:\n"
         "  An INI file in the format of KORU.cfg, one section per device, the section's name\n"
         "  being the device's (letters, digits, \"-\", \"_\", \".\"). Keys:\n"
         "    DEVICE=KIND       the kind, as --device (with REPLAY: the capture's by default)\n"
         "    TCP=PORT          listen on this port (0: a free one), or\n"
         "    PTY=PATH          a pseudo-terminal, PATH a symbolic link to it\n"
         "    BIND=ADDR, RATE=N, COUNT=N, SEED=S, COMMIT VALUE=HH\n"
         "                      as the options; unset, the options' values (SEED: --seed\n"
         "                      plus the section's position, 0 for the first)\n"
         "    REPLAY=FILE, SPEED=F\n"
         "                      replay a capture instead of making traffic\n"
         "\n"
         "Log and replay:\n"
         "  The log (--log) has one line per event, \"SECONDS TAG TEXT\": SECONDS since the start,\n"
         "  TAG TX (bytes sent), RX (bytes received) or \"--\" (a note). TEXT keeps printable ASCII\n"
         "  as it is and writes every other byte, and the backslash, as \\xHH. A replay (--replay)\n"
         "  sends the bytes of each TX line, the first at once and each next one after the gap\n"
         "  between their time stamps. In older logs of a device with binary frames (ZOLT), TX\n"
         "  lines of hexadecimal digits only are read as hexadecimal bytes.\n"
         "\n"
         "Signals:\n"
         "  SIGUSR1 prints the counters (per device and in total with several). SIGUSR2 cuts every\n"
         "  device's link (clients dropped, TCP ports closed, pseudo-terminals and their links\n"
         "  removed); the next SIGUSR2 restores them and prints their ready lines again.\n"
         "\n"
         "Examples:\n"
         "  koru-sim --device ORBX\n"
         "                    an ORBX reader on 127.0.0.1:10001, three frames a second\n"
         "  koru-sim --device KVR --pty --link /tmp/kvr\n"
         "                    a KVR reader on a pseudo-terminal reachable as /tmp/kvr\n"
         "  koru-sim --device VEXA --tcp 0 --rate 0 --log vexa.log\n"
         "                    a VEXA installation on a free port that only answers, logging it all\n"
         "  koru-sim --device ORBX --devices 200 --tcp 20001 --rate 50\n"
         "                    200 ORBX readers on ports 20001 to 20200, 50 frames a second each\n"
         "  printf '[dock]\\nDEVICE=ORBX\\nTCP=0\\n[worker]\\nDEVICE=ZOLT\\nPTY=/tmp/zolt\\n' >site.ini\n"
         "                    a site file: an ORBX reader on a free port, a ZOLT lone-worker\n"
         "                    device on a pseudo-terminal linked as /tmp/zolt\n"
         "  koru-sim --site site.ini --rate 20 --log site-logs\n"
         "                    plays them at 20 frames a second, each logged to site-logs/NAME.log\n"
         "  koru-sim --replay vexa.log --tcp 0 --speed 2\n"
         "                    what vexa.log recorded, twice as fast\n";
}

std::string VersionText() { return std::string("koru-sim ") + KORU_VERSION; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  // Each error returns at once through `fail`, so later words are never checked; a repeated option
  // keeps its last value.
  ParsedCommandLine result;
  SimOptions& o = result.options;
  // These flags record that an option was typed, which the exclusion checks after the scan need.
  bool haveTcp = false, haveBind = false, haveRate = false, haveSeed = false, haveCommit = false;
  bool haveSpeed = false;
  const auto fail = [&](std::string message) {
    result.action = ParsedCommandLine::Action::Error;
    result.error = std::move(message);
    return result;
  };

  // Switches take no argument and the rest require one; the all-zero entry ends the table as
  // getopt_long expects.
  std::vector<option> table;
  for (const OptionSpec& spec : kOptions) {
    table.push_back({spec.name, spec.value ? required_argument : no_argument, nullptr, spec.id});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  // getopt_long needs a mutable argv with a program name first and a null pointer last; argv is
  // built only once `words` is complete, so its pointers into the strings stay valid.
  words.push_back("koru-sim");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // getopt keeps its state in globals: 0 starts a fresh scan. Leading ":" reports a missing
  // value apart from an unknown option; opterr 0 leaves every message to us.
  optind = 0;
  opterr = 0;
  for (;;) {
    // The short option list only adds -h; long options return their OptionId.
    const int id = getopt_long(argc, argv.data(), ":h", table.data(), nullptr);
    if (id == -1) break;
    // The word getopt_long has just stepped past, which in the error cases is the offending option
    // as typed.
    const char* typed = argv[static_cast<size_t>(optind - 1)];
    if (id == ':') {
      // For a missing value GNU getopt_long sets optopt to the option's identifier, so the full
      // long name is shown even when an abbreviation was typed.
      const OptionSpec* spec = FindOption(optopt);
      return fail((spec ? std::string("--") + spec->name : OptionWord(typed)) + " needs a value");
    }
    if (id == '?') {
      // An option found through optopt here was given a value with '=' although it takes none.
      if (const OptionSpec* spec = FindOption(optopt)) return fail(std::string("--") + spec->name + " takes no value");
      const std::string word = OptionWord(typed);
      const std::vector<std::string> names = Completions(word);
      // An abbreviation matching several options is reported with all of them; otherwise the
      // option is unknown.
      if (names.size() > 1) {
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
        return fail("ambiguous option \"" + word + "\" (" + list + ")");
      }
      // optopt is a character only for an unknown short option such as -x; for an unknown long
      // option it is 0 and the typed word is shown.
      return fail("unknown option \"" + (optopt ? std::string("-") + static_cast<char>(optopt) : word) + "\"");
    }
    const std::string v = optarg ? optarg : "";
    const OptionSpec* spec = FindOption(id);
    const std::string name = spec ? std::string("--") + spec->name : std::string("-h");
    std::string why;
    // Example: --rate needs a number of frames per second, 0 to 10000000, not "fast".
    const auto bad = [&] { return fail(name + " " + why + ", not \"" + v + "\""); };

    switch (id) {
      case 'h':
      case kHelp:
        result.action = ParsedCommandLine::Action::Help;
        return result;
      case kVersion:
        result.action = ParsedCommandLine::Action::Version;
        return result;
      case kDevice: {
        const auto kind = DeviceKindFromName(v);
        if (!kind) return fail("--device: unknown device \"" + v + "\" (" + DeviceList() + ")");
        o.device = *kind;
        o.deviceGiven = true;
        break;
      }
      case kDevices: {
        uint64_t n = 0;
        // Parse and range failures alike get one message with the allowed range.
        if (!ParseCount(v, &n, &why) || n < 1 || n > kMaxDevices) {
          why = "needs a number of devices, 1 to " + std::to_string(kMaxDevices);
          return bad();
        }
        o.devices = static_cast<uint32_t>(n);
        break;
      }
      case kSite:
        // "--site=" yields an empty value, refused here as for --replay, --link and --log.
        if (v.empty()) return fail("--site needs a file name");
        o.sitePath = v;
        break;
      case kReplay:
        if (v.empty()) return fail("--replay needs a file name");
        o.replayPath = v;
        break;
      case kSpeed:
        if (!ParseSpeed(v, &o.speed, &why)) return bad();
        haveSpeed = true;
        break;
      case kTcp:
        if (!ParsePort(v, &o.port, &why)) return bad();
        haveTcp = true;
        break;
      case kBind:
        if (!ParseBindAddress(v, &why)) return bad();
        o.bind = v;
        haveBind = true;
        break;
      case kPty:
        o.pty = true;
        break;
      case kLink:
        if (v.empty()) return fail("--link needs a path");
        o.link = v;
        break;
      case kRate:
        if (!ParseRate(v, &o.rate, &why)) return bad();
        haveRate = true;
        break;
      case kCount: {
        uint64_t count = 0;
        if (!ParseCount(v, &count, &why)) return bad();
        o.count = count;
        break;
      }
      case kDuration: {
        double seconds = 0;
        // Zero and negative durations are refused; the only upper limit is being finite.
        if (!ParseNumber(v, &seconds) || seconds <= 0) {
          why = "needs a positive number of seconds";
          return bad();
        }
        o.duration = seconds;
        break;
      }
      case kSeed: {
        uint64_t seed = 0;
        if (!ParseSeed(v, &seed, &why)) return bad();
        o.seed = seed;
        haveSeed = true;
        break;
      }
      case kCommit:
        if (!ParseCommitValue(v, &o.commitValue, &why)) return bad();
        haveCommit = true;
        break;
      case kLog:
        if (v.empty()) return fail("--log needs a file name");
        o.logPath = v;
        break;
      case kStats:
        o.stats = true;
        break;
      default:
        return fail("unknown option \"" + OptionWord(typed) + "\"");
    }
  }
  // GNU getopt_long moves non-option words to the end, so any word between optind and the closing
  // null pointer is a stray argument; only the first is named.
  if (optind < static_cast<int>(argv.size()) - 1) {
    return fail("unexpected argument \"" + std::string(argv[static_cast<size_t>(optind)]) + "\"");
  }

  const bool site = !o.sitePath.empty(), replay = !o.replayPath.empty();
  // A site file gives each device its kind, link and replay, so those options are refused; --bind,
  // --rate, --count, --seed, --commit and --log stay allowed as values for its sections.
  if (site) {
    for (const auto& [given, option] : {std::pair{o.deviceGiven, "--device"}, {o.devices > 0, "--devices"},
                                       {replay, "--replay"}, {haveTcp, "--tcp"}, {o.pty, "--pty"},
                                       {!o.link.empty(), "--link"}}) {
      if (given) return fail(std::string("--site and ") + option + " exclude each other: the site file says it");
    }
  } else if (!o.deviceGiven && !replay) {
    return fail("--device is required (or --site, or --replay)");
  }
  // A replay sends recorded bytes, so the options that shape generated traffic are refused.
  if (replay) {
    for (const auto& [given, option] : {std::pair{haveRate, "--rate"}, {haveSeed, "--seed"}, {haveCommit, "--commit"}}) {
      if (given) return fail(std::string("--replay and ") + option + " exclude each other: a replay sends what it recorded");
    }
  }
  // --speed also passes with --site, whose sections can hold REPLAY and SPEED.
  if (haveSpeed && !replay && !site) return fail("--speed needs --replay");
  if (o.pty && (haveTcp || haveBind)) return fail("--pty and --tcp/--bind exclude each other");
  if (!o.link.empty() && !o.pty) return fail("--link needs --pty");
  // Consecutive ports from --tcp must all fit: --tcp 65500 with --devices 100 needs port 65599 and
  // fails. Port 0 is skipped because each device then gets a free port, and pseudo-terminals use
  // no ports.
  if (o.devices > 0 && !o.pty && o.port != 0 && uint32_t{o.port} + o.devices - 1 > 65535) {
    return fail("--devices " + std::to_string(o.devices) + " from --tcp " + std::to_string(o.port) +
                " goes past port 65535");
  }
  result.action = ParsedCommandLine::Action::Run;
  return result;
}

}  // namespace koru::sim
