#pragma once
// The program's command line.
#include <optional>
#include <string>
#include <vector>

namespace koru::app {

struct CommandLine {
  bool help = false;
  bool version = false;
  bool demo = false;        // --demo [DEVICE]: connect to a simulated device
  std::string demoDevice;   // empty: the default simulated device
  std::string screenshot;   // --screenshot FILE: save a picture of the window, then quit
  int screenshotDelayMs = 4000;
  std::string error;        // set when the arguments cannot be used
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);  // without the program name
std::string UsageText();
std::string VersionText();  // "koru <version>"

}  // namespace koru::app
