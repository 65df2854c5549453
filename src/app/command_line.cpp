#include "command_line.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace koru::app {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--version") {
      cl.version = true;
    } else if (a == "--demo") {
      cl.demo = true;
      if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) cl.demoDevice = args[++i];
    } else if (a == "--screenshot" || a == "--screenshot-delay") {
      if (i + 1 >= args.size()) {
        cl.error = a + " needs a value";
        return cl;
      }
      if (a == "--screenshot") {
        cl.screenshot = args[++i];
      } else {
        cl.screenshotDelayMs = std::atoi(args[++i].c_str());
        if (cl.screenshotDelayMs < 0) cl.screenshotDelayMs = 0;
      }
    } else if (a == "--folder") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        cl.error = "--folder needs a folder";
        return cl;
      }
      cl.folder = args[++i];
    } else if (a == "--user-folder") {
      cl.userFolder = true;
    } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
      // Qt's own options (-platform, -style, ...) are left to QApplication.
      if (a.rfind("--", 0) == 0) {
        cl.error = "unknown option " + a;
        return cl;
      }
    } else {
      // Values of Qt's options.
    }
  }
  if (cl.userFolder && !cl.folder.empty()) cl.error = "--folder and --user-folder exclude each other";
  return cl;
}

std::string UsageText() {
  return "Usage: koru [OPTION]...\n"
         "A terminal for radio-tag readers on a serial line or TCP.\n"
         "\n"
         "KORU talks to one ORBX or KVR reader, ZOLT lone-worker device, RECZOLT\n"
         "receiver, sensor-tag reader or VEXA train-wash installation at a time: it shows what the\n"
         "device sends (ASCII or hexadecimal, time-stamped, cut into frames, decoded field by\n"
         "field), sends orders and maintains readers.\n"
         "\n"
         "The program folder holds the settings KORU.cfg and KORU.cfg2 and the CSV logs\n"
         "KORU_DDMMYYYY_HHhMM.csv. It is the current folder unless --folder or --user-folder\n"
         "names another.\n"
         "\n"
         "Options:\n"
         "  --help           show this text and exit\n"
         "  --version        show the version and exit\n"
         "  --folder DIR     use DIR as the program folder, created when missing\n"
         "  --user-folder    use the user's data folder for KORU, $XDG_DATA_HOME/koru (by default\n"
         "                   ~/.local/share/koru), as the program folder, created when missing;\n"
         "                   the desktop menu entry starts koru this way\n"
         "  --demo [DEVICE]  start koru-sim for DEVICE (ORBX, KVR, ZOLT, RECZOLT, TIV, LUX, RUX,\n"
         "                   WQ, HUMIDITY, TEMPERATURE, VEXA; default ORBX) on a free loopback\n"
         "                   port and connect to it with framing and Analyze on; KORU.cfg is\n"
         "                   not changed unless you save\n"
         "  --screenshot FILE\n"
         "                    save a PNG picture of the window after --screenshot-delay MS\n"
         "                    (default 4000), then quit\n"
         "\n"
         "Examples:\n"
         "  koru --user-folder\n"
         "                    start as the desktop menu does\n"
         "  cd ~/site-a && koru\n"
         "                    use the settings and logs of the folder ~/site-a\n"
         "  koru --folder ~/site-b --demo KVR\n"
         "                    try the terminal against a simulated KVR reader\n";
}

std::string VersionText() { return std::string("koru ") + KORU_VERSION; }

std::string ProgramFolder(const CommandLine& cl, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = cl.folder;
  if (cl.userFolder) {
    // The base directory specification ignores a relative XDG_DATA_HOME.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
      folder = fs::path(data) / "koru";
    } else {
      const char* home = std::getenv("HOME");
      if (home == nullptr || home[0] == '\0') {
        const passwd* pw = getpwuid(getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
      }
      if (home == nullptr || home[0] == '\0') {
        error = "the home folder is not known";
        return {};
      }
      folder = fs::path(home) / ".local/share/koru";
    }
  }
  if (folder.empty()) {
    folder = fs::current_path(ec);
    return ec ? std::string(".") : folder.string();
  }
  folder = fs::absolute(folder, ec).lexically_normal();
  if (!ec) fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    error = "the program folder " + folder.string() + " cannot be used: " + ec.message();
    return {};
  }
  std::string text = folder.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace koru::app
