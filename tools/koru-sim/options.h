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
inline constexpr uint32_t kMaxDevices = 10000;

struct SimOptions {
  DeviceKind device = DeviceKind::Orbx;
  bool deviceGiven = false;  // a replay may take its kind from the capture instead
  uint32_t devices = 0;      // --devices N; 0: the one device of the plain command line
  std::string sitePath;      // --site FILE
  std::string replayPath;    // --replay FILE
  double speed = 1.0;        // replay time factor
  bool pty = false;
  uint16_t port = kDefaultTcpPort;  // 0: any free port
  std::string bind = "127.0.0.1";
  std::string link;  // symbolic link to the pseudo-terminal, empty for none
  double rate = kDefaultRate;  // spontaneous frames per second, 0 for none
  std::optional<uint64_t> count;     // stop spontaneous traffic after this many frames
  std::optional<double> duration;    // exit after this many seconds
  std::optional<uint64_t> seed;      // none: a seed from the clock
  uint8_t commitValue = kDefaultCommitValue;
  std::string logPath;  // a file for one device, a folder for several
  bool stats = false;
};

struct ParsedCommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Error;
  SimOptions options;
  std::string error;  // one line, naming the option at fault
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);  // without the program name
std::string UsageText();
std::string VersionText();  // "koru-sim <version>"

// Value checks shared by the command line and the site file; false with `why` saying what
// the value must be (the caller names the option or key).
bool ParsePort(const std::string& text, uint16_t* port, std::string* why);
bool ParseRate(const std::string& text, double* rate, std::string* why);
bool ParseCount(const std::string& text, uint64_t* count, std::string* why);
bool ParseSeed(const std::string& text, uint64_t* seed, std::string* why);
bool ParseCommitValue(const std::string& text, uint8_t* value, std::string* why);
bool ParseSpeed(const std::string& text, double* speed, std::string* why);
bool ParseBindAddress(const std::string& text, std::string* why);

}  // namespace koru::sim
