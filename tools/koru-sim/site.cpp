/*
 * Turns the options into the list of device specs to run, from one of three sources. A site file
 * gives one section per device, and each key is checked and applied through a table of check
 * functions. Without a site file, the command-line spec is copied once, or N times with --devices.
 * Command-line values fill in the keys that a section leaves out. Section names must be unique,
 * each section needs exactly one of TCP and PTY, links and bind/port pairs must not repeat, and
 * REPLAY excludes RATE, SEED and COMMIT VALUE. Log paths are assigned last, once the device names
 * are known.
 */
#include "site.h"

#include <algorithm>
#include <map>
#include <set>

#include "ini_store.h"

namespace koru::sim {
namespace {

// Only ASCII letters are uppercased, independent of locale, so keys match without regard to case.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The allowed characters include no slash, so name + ".log" always names a file directly inside
// the log folder.
bool IsDeviceName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
         });
}

// The value checks of the command line, by key.
using KeyCheck = bool (*)(const std::string& value, DeviceSpec& spec, std::string* why);

// Each check writes the parsed value into spec. On failure it sets why, which becomes part of the
// error message after the key.
bool CheckDevice(const std::string& v, DeviceSpec& spec, std::string* why) {
  const auto kind = DeviceKindFromName(v);
  if (!kind) *why = "names no known device";
  if (kind) spec.kind = *kind;
  return kind.has_value();
}
bool CheckTcp(const std::string& v, DeviceSpec& spec, std::string* why) { return ParsePort(v, &spec.port, why); }
bool CheckPty(const std::string& v, DeviceSpec& spec, std::string* why) {
  if (v.empty()) *why = "needs the path of the link to make";
  spec.pty = true;
  spec.link = v;
  return !v.empty();
}
bool CheckBind(const std::string& v, DeviceSpec& spec, std::string* why) {
  spec.bind = v;
  return ParseBindAddress(v, why);
}
bool CheckRate(const std::string& v, DeviceSpec& spec, std::string* why) { return ParseRate(v, &spec.rate, why); }
bool CheckCount(const std::string& v, DeviceSpec& spec, std::string* why) {
  uint64_t count = 0;
  if (!ParseCount(v, &count, why)) return false;
  spec.count = count;
  return true;
}
bool CheckSeed(const std::string& v, DeviceSpec& spec, std::string* why) {
  uint64_t seed = 0;
  if (!ParseSeed(v, &seed, why)) return false;
  spec.seed = seed;
  return true;
}
bool CheckCommit(const std::string& v, DeviceSpec& spec, std::string* why) {
  return ParseCommitValue(v, &spec.commitValue, why);
}
// Only emptiness is checked here. The capture is loaded after every key of the section has been
// read, because DEVICE may come later.
bool CheckReplay(const std::string& v, DeviceSpec&, std::string* why) {
  if (v.empty()) *why = "needs a file name";
  return !v.empty();  // read once the kind is known
}
bool CheckSpeed(const std::string& v, DeviceSpec& spec, std::string* why) { return ParseSpeed(v, &spec.speed, why); }

struct SiteKey {
  const char* name;
  KeyCheck check;
};
// Entry keys are uppercased before lookup. The key "COMMIT VALUE" contains a space.
constexpr SiteKey kSiteKeys[] = {
    {"DEVICE", CheckDevice}, {"TCP", CheckTcp},       {"PTY", CheckPty},
    {"BIND", CheckBind},     {"RATE", CheckRate},     {"COUNT", CheckCount},
    {"SEED", CheckSeed},     {"COMMIT VALUE", CheckCommit}, {"REPLAY", CheckReplay},
    {"SPEED", CheckSpeed},
};

// The name, replay and log path keep their defaults; callers set them.
DeviceSpec DefaultSpec(const SimOptions& o) {
  DeviceSpec spec;
  spec.kind = o.device;
  spec.pty = o.pty;
  spec.port = o.port;
  spec.bind = o.bind;
  spec.link = o.link;
  spec.rate = o.rate;
  spec.count = o.count;
  spec.seed = o.seed;
  spec.commitValue = o.commitValue;
  spec.speed = o.speed;
  return spec;
}

std::optional<std::vector<DeviceSpec>> DevicesOfSections(const std::vector<CIniEx::Section>& sections,
                                                         const std::string& file, const SimOptions& defaults,
                                                         std::string* error) {
  std::vector<DeviceSpec> devices;
  std::set<std::string> names, links;
  std::set<std::pair<std::string, uint16_t>> ports;
  for (const CIniEx::Section& section : sections) {
    const std::string where = file + ": [" + section.name + "]";
    const auto fail = [&](const std::string& what) {
      *error = where + " " + what;
      return std::nullopt;
    };
    // A section with an empty name holds the keys found before the first header.
    if (section.name.empty()) {
      *error = file + ": " + section.entries.front().key + " comes before the first [device] section";
      return std::nullopt;
    }
    if (!IsDeviceName(section.name)) return fail("is not a device name (letters, digits, \"-\", \"_\", \".\")");
    if (!names.insert(section.name).second) return fail("names a second device of that name");

    DeviceSpec spec = DefaultSpec(defaults);
    spec.name = section.name;
    // A section does not inherit the command-line PTY or link. It must give TCP or PTY itself.
    spec.pty = false;
    spec.link.clear();
    // For example, with --seed 7 the sections get 7, 8 and 9 in file order, unless a SEED key
    // overrides one.
    if (defaults.seed) spec.seed = *defaults.seed + devices.size();
    std::map<std::string, std::string> given;
    for (const CIniEx::Entry& entry : section.entries) {
      const std::string key = Upper(entry.key);
      const auto known = std::find_if(std::begin(kSiteKeys), std::end(kSiteKeys),
                                      [&](const SiteKey& k) { return key == k.name; });
      if (known == std::end(kSiteKeys)) return fail("has an unknown key \"" + entry.key + "\"");
      // Duplicates are found after uppercasing, so "Tcp" and "TCP" in one section collide.
      if (!given.emplace(key, entry.value).second) return fail(key + " is given twice");
      std::string why;
      if (!known->check(entry.value, spec, &why)) return fail(key + " " + why + ", not \"" + entry.value + "\"");
    }
    const auto has = [&](const char* key) { return given.count(key) > 0; };
    if (has("TCP") == has("PTY")) return fail("needs one of TCP=PORT and PTY=PATH");
    if (has("PTY") && has("BIND")) return fail("BIND goes with TCP, not PTY");
    if (has("PTY") && !links.insert(spec.link).second) return fail("PTY " + spec.link + " is another device's link");
    // Ports are unique per bind address, so the same port on two addresses is allowed, and port 0
    // is never checked for uniqueness.
    if (has("TCP") && spec.port != 0 && !ports.insert({spec.bind, spec.port}).second) {
      return fail("TCP " + std::to_string(spec.port) + " is another device's port");
    }
    if (has("REPLAY")) {
      for (const char* key : {"RATE", "SEED", "COMMIT VALUE"}) {
        if (has(key)) return fail(std::string(key) + " and REPLAY exclude each other");
      }
      std::string why;
      // The kind is passed only when DEVICE was given, and the capture's kind then replaces the
      // spec's kind.
      spec.replay = LoadCapture(given["REPLAY"], has("DEVICE") ? std::optional(spec.kind) : std::nullopt, &why);
      if (!spec.replay) return fail("REPLAY " + why);
      spec.kind = spec.replay->kind;
    } else {
      // SPEED only scales a replay, and a generated device needs a kind.
      if (has("SPEED")) return fail("SPEED needs REPLAY");
      if (!has("DEVICE")) return fail("needs DEVICE=KIND");
    }
    devices.push_back(std::move(spec));
  }
  // A file with no sections, or only comments, ends up here.
  if (devices.empty()) {
    *error = file + ": no [device] section";
    return std::nullopt;
  }
  return devices;
}

}  // namespace

std::optional<std::vector<DeviceSpec>> ParseSiteFile(const std::string& text, const std::string& file,
                                                     const SimOptions& defaults, std::string* error) {
  // Captures named in the text are read by DevicesOfSections just as they are for a site file on
  // disk.
  return DevicesOfSections(CIniEx::Parse(text), file, defaults, error);
}

std::optional<SitePlan> PlanSite(const SimOptions& options, std::string* error) {
  SitePlan plan;
  if (!options.sitePath.empty()) {
    CIniEx ini;
    if (!ini.Open(options.sitePath)) {
      *error = "--site " + options.sitePath + ": " + (ini.Error().empty() ? "no such file" : ini.Error());
      return std::nullopt;
    }
    auto devices = DevicesOfSections(ini.Sections(), options.sitePath, options, error);
    if (!devices) return std::nullopt;
    plan.devices = std::move(*devices);
    plan.named = true;
  } else {
    std::shared_ptr<const Capture> capture;
    if (!options.replayPath.empty()) {
      std::string why;
      capture = LoadCapture(options.replayPath, options.deviceGiven ? std::optional(options.device) : std::nullopt,
                            &why);
      if (!capture) {
        *error = "--replay " + why;
        return std::nullopt;
      }
    }
    const DeviceSpec base = DefaultSpec(options);
    // With --devices 0 there is one unnamed device. For example, --devices 3 --port 5000 --seed 9
    // gives KIND-1 to KIND-3 on ports 5000 to 5002 with seeds 9 to 11, and a link gets the
    // suffixes -1 to -3.
    const uint32_t n = std::max<uint32_t>(options.devices, 1);
    plan.named = options.devices > 0;
    for (uint32_t i = 0; i < n; ++i) {
      DeviceSpec spec = base;
      spec.replay = capture;
      if (capture) spec.kind = capture->kind;
      if (plan.named) {
        spec.name = std::string(DeviceKindName(spec.kind)) + "-" + std::to_string(i + 1);
        // A port of 0 is copied unchanged to every device.
        if (!spec.pty && spec.port != 0) spec.port = static_cast<uint16_t>(options.port + i);
        if (!spec.link.empty()) spec.link += "-" + std::to_string(i + 1);
        if (spec.seed) *spec.seed += i;
      }
      plan.devices.push_back(std::move(spec));
    }
  }
  for (DeviceSpec& spec : plan.devices) {
    // A named plan writes one file per device inside the folder, while the single unnamed device
    // writes to the path itself.
    if (!options.logPath.empty()) spec.logPath = plan.named ? options.logPath + "/" + spec.name + ".log" : options.logPath;
  }
  return plan;
}

}  // namespace koru::sim
