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
  // The link of this run (KORU.cfg is not written): connected at start.
  std::string serialPath;   // --serial PATH
  int speed = 0;            // --speed N, 0: the stored speed
  std::string tcpHost;      // --tcp HOST:PORT
  int tcpPort = 0;
  bool log = false;         // --log: the CSV log from the start
  std::string folder;       // --folder DIR: the program folder of this run
  bool userFolder = false;  // --user-folder: the user's data folder for KORU is the program folder
  std::string error;        // set when the arguments cannot be used
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);  // without the program name
std::string UsageText();
}  // namespace koru::app

namespace koru {
class Terminal;
}

namespace koru::app {
// Sets the link of the command line and connects; --log ticks Write To File. The notices held
// during the start are printed once the log is open, before connecting.
void ApplyStartOptions(const CommandLine& cl, Terminal& terminal);
// The command line asks for something that must not wait for an operator: a connection, a log,
// a screenshot or the demo.
bool Unattended(const CommandLine& cl);
std::string VersionText();  // "koru <version>"

// The program folder of this run, absolute: the current folder, the --folder DIR or the user's
// data folder ($XDG_DATA_HOME/koru, by default ~/.local/share/koru), the last two created when
// missing. Empty, with error set, when it cannot be had.
std::string ProgramFolder(const CommandLine& cl, std::string& error);

}  // namespace koru::app
