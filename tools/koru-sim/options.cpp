#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "device_util.h"

namespace koru::sim {
namespace {

bool ParseUnsigned(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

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

}  // namespace

std::string UsageText() {
  std::string devices;
  for (DeviceKind kind : kAllDeviceKinds) {
    if (!devices.empty()) devices += ", ";
    devices += DeviceKindName(kind);
  }
  return "Usage: koru-sim --device NAME [options]\n"
         "Plays one device for the KORU terminal: sends its frames and answers its orders.\n"
         "\n"
         "The simulated device listens on a loopback TCP port or a pseudo-terminal and sends\n"
         "realistic spontaneous frames; readers answer parameter orders from their own table.\n"
         "\n"
         "Options:\n"
         "  --device NAME     " + devices + "\n"
         "  --tcp PORT        listen on TCP PORT (default 10001; 0 picks a free port),\n"
         "                    one client at a time\n"
         "  --bind ADDR       listen on this IPv4 address instead of 127.0.0.1\n"
         "  --pty             create a pseudo-terminal and print the device path to open\n"
         "  --link PATH       with --pty: also make PATH a symbolic link to it\n"
         "  --rate N          spontaneous frames per second (default 3; 0: answers only)\n"
         "  --count N         stop spontaneous traffic after N frames\n"
         "  --duration S      exit after S seconds\n"
         "  --seed S          repeat the traffic of an earlier run with the same seed\n"
         "  --commit HH       KVR Register Changes commit value, two hex digits (default A5)\n"
         "  --log FILE        record what was received and sent\n"
         "  --stats           print counters to stderr on exit (SIGUSR1 prints them any time)\n"
         "  --help            this text\n"
         "  --version         show the version and exit\n"
         "\n"
         "Examples:\n"
         "  koru-sim --device ORBX\n"
         "                    an ORBX reader on 127.0.0.1:10001, three frames a second\n"
         "  koru-sim --device KVR --pty --link /tmp/kvr\n"
         "                    a KVR reader on a pseudo-terminal reachable as /tmp/kvr\n"
         "  koru-sim --device VEXA --tcp 0 --rate 0 --log vexa.log\n"
         "                    a VEXA installation on a free port that only answers, logging it all\n";
}

std::string VersionText() { return std::string("koru-sim ") + KORU_VERSION; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine result;
  SimOptions& o = result.options;
  bool haveDevice = false, haveTcp = false, haveBind = false;
  const auto fail = [&](std::string message) {
    result.action = ParsedCommandLine::Action::Error;
    result.error = std::move(message);
    return result;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto value = [&](std::string* out) {
      if (inlineValue) {
        *out = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    const bool takesValue = name == "--device" || name == "--tcp" || name == "--bind" || name == "--link" ||
                            name == "--rate" || name == "--count" || name == "--duration" ||
                            name == "--seed" || name == "--commit" || name == "--log";
    if (!takesValue && inlineValue) return fail(name + " takes no value");
    std::string v;
    if (takesValue && !value(&v)) return fail(name + " needs a value");

    if (name == "--help" || name == "-h") {
      result.action = ParsedCommandLine::Action::Help;
      return result;
    } else if (name == "--version") {
      result.action = ParsedCommandLine::Action::Version;
      return result;
    } else if (name == "--device") {
      const auto kind = DeviceKindFromName(v);
      if (!kind) return fail("unknown device \"" + v + "\"");
      o.device = *kind;
      haveDevice = true;
    } else if (name == "--tcp") {
      uint64_t port = 0;
      if (!ParseUnsigned(v, &port) || port > 65535) return fail("--tcp needs a port number, 0 to 65535");
      o.port = static_cast<uint16_t>(port);
      haveTcp = true;
    } else if (name == "--bind") {
      in_addr addr{};
      if (inet_pton(AF_INET, v.c_str(), &addr) != 1) return fail("--bind needs an IPv4 address");
      o.bind = v;
      haveBind = true;
    } else if (name == "--pty") {
      o.pty = true;
    } else if (name == "--link") {
      if (v.empty()) return fail("--link needs a path");
      o.link = v;
    } else if (name == "--rate") {
      if (!ParseNumber(v, &o.rate) || o.rate < 0 || o.rate > 10e6) {
        return fail("--rate needs a number of frames per second, 0 to 10000000");
      }
    } else if (name == "--count") {
      uint64_t count = 0;
      if (!ParseUnsigned(v, &count)) return fail("--count needs a whole number");
      o.count = count;
    } else if (name == "--duration") {
      double seconds = 0;
      if (!ParseNumber(v, &seconds) || seconds <= 0) return fail("--duration needs a positive number of seconds");
      o.duration = seconds;
    } else if (name == "--seed") {
      uint64_t seed = 0;
      if (!ParseUnsigned(v, &seed)) return fail("--seed needs a whole number");
      o.seed = seed;
    } else if (name == "--commit") {
      if (v.size() != 2 || !IsHexDigits(v)) return fail("--commit needs two hexadecimal digits");
      o.commitValue = static_cast<uint8_t>(HexValue(v));
    } else if (name == "--log") {
      if (v.empty()) return fail("--log needs a file name");
      o.logPath = v;
    } else if (name == "--stats") {
      o.stats = true;
    } else {
      return fail("unknown option \"" + name + "\"");
    }
  }

  if (!haveDevice) return fail("--device is required");
  if (o.pty && (haveTcp || haveBind)) return fail("--pty and --tcp/--bind exclude each other");
  if (!o.link.empty() && !o.pty) return fail("--link needs --pty");
  result.action = ParsedCommandLine::Action::Run;
  return result;
}

}  // namespace koru::sim
