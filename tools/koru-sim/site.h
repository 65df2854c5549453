#pragma once
// The devices one koru-sim process plays: the one of a plain command line, N of a kind
// (--devices), or those of a site file (--site).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "device.h"
#include "options.h"

namespace koru::sim {

struct DeviceSpec {
  std::string name;  // empty for the one device of a plain command line
  DeviceKind kind = DeviceKind::Orbx;
  bool pty = false;
  uint16_t port = kDefaultTcpPort;
  std::string bind = "127.0.0.1";
  std::string link;
  double rate = kDefaultRate;
  std::optional<uint64_t> count;
  std::optional<uint64_t> seed;  // none: from the clock
  uint8_t commitValue = kDefaultCommitValue;
  std::shared_ptr<const Capture> replay;  // set: send this capture instead of making traffic
  double speed = 1.0;
  std::string logPath;
};

struct SitePlan {
  std::vector<DeviceSpec> devices;
  bool named = false;  // several devices (or --devices, --site): each line names its device
};

// The devices the options ask for, with their captures loaded; nothing with `error` set (one
// line naming the option, or the file, section and key at fault).
std::optional<SitePlan> PlanSite(const SimOptions& options, std::string* error);

// The devices of a site file's text: one section a device (see the help). `defaults` gives
// the values of keys a section leaves out; `file` only names the file in errors, and captures
// are read relative to the working folder.
std::optional<std::vector<DeviceSpec>> ParseSiteFile(const std::string& text, const std::string& file,
                                                     const SimOptions& defaults, std::string* error);

}  // namespace koru::sim
