#pragma once
// Command line of koru-sim.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device.h"

namespace koru::sim {

inline constexpr uint16_t kDefaultTcpPort = 10001;
inline constexpr double kDefaultRate = 3.0;

struct SimOptions {
  DeviceKind device = DeviceKind::Orbx;
  bool pty = false;
  uint16_t port = kDefaultTcpPort;  // 0: any free port
  std::string bind = "127.0.0.1";
  std::string link;  // symbolic link to the pseudo-terminal, empty for none
  double rate = kDefaultRate;  // spontaneous frames per second, 0 for none
  std::optional<uint64_t> count;     // stop spontaneous traffic after this many frames
  std::optional<double> duration;    // exit after this many seconds
  std::optional<uint64_t> seed;      // none: a seed from the clock
  uint8_t commitValue = kDefaultCommitValue;
  std::string logPath;
  bool stats = false;
};

struct ParsedCommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Error;
  SimOptions options;
  std::string error;
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);  // without the program name
std::string UsageText();
std::string VersionText();  // "koru-sim <version>"

}  // namespace koru::sim
