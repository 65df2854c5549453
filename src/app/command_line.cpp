#include "command_line.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ids.h"
#include "terminal.h"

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
    } else if (a == "--log") {
      cl.log = true;
    } else if (a == "--serial" || a == "--speed" || a == "--tcp") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        cl.error = a + " needs a value";
        return cl;
      }
      const std::string& v = args[++i];
      char* end = nullptr;
      if (a == "--serial") {
        cl.serialPath = v;
      } else if (a == "--speed") {
        long speed = std::strtol(v.c_str(), &end, 10);
        if (*end != '\0' || speed < 1 || speed > 16000000) {
          cl.error = "--speed needs a whole number of baud, 1 to 16000000";
          return cl;
        }
        cl.speed = int(speed);
      } else {
        const size_t colon = v.rfind(':');
        long port = colon == std::string::npos ? 0 : std::strtol(v.c_str() + colon + 1, &end, 10);
        if (colon == 0 || colon == std::string::npos || *end != '\0' || port < 1 || port > 65535) {
          cl.error = "--tcp needs HOST:PORT (an IPv4 address and a port 1 to 65535)";
          return cl;
        }
        cl.tcpHost = v.substr(0, colon);
        cl.tcpPort = int(port);
      }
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
  if (!cl.serialPath.empty() + !cl.tcpHost.empty() + cl.demo > 1) cl.error = "--serial, --tcp and --demo exclude each other";
  if (cl.userFolder && !cl.folder.empty()) cl.error = "--folder and --user-folder exclude each other";
  return cl;
}

void ApplyStartOptions(const CommandLine& cl, Terminal& t) {
  CKORUDlg& s = t.session;
  if (cl.speed > 0) s.serialSpeed = cl.speed;
  if (!cl.serialPath.empty()) {
    s.connectionType = LinkKind::kSerial;
    s.serialPort = cl.serialPath;
    s.RecomputeDevicePath();
  } else if (!cl.tcpHost.empty()) {
    s.connectionType = LinkKind::kTcp;
    s.ipAddress = cl.tcpHost == "localhost" ? "127.0.0.1" : cl.tcpHost;
    s.ipPort = cl.tcpPort;
  }
  s.UpdateStatusPane(ids::kPaneParameters);
  if (cl.log) {  // as if Write To File had been pressed: before connecting, nothing is missed
    s.writeToFile = 1;
    s.WriteControls();
    s.Command(ids::kWriteToFile);
  }
  // What the start could not do reaches the console and, once it is open, the log.
  s.ReleaseNotices();
  if (!cl.serialPath.empty() || !cl.tcpHost.empty()) t.link.Connect();
}

bool Unattended(const CommandLine& cl) {
  return cl.demo || cl.log || !cl.screenshot.empty() || !cl.serialPath.empty() || !cl.tcpHost.empty();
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
         "  --serial PATH    connect at start to the serial device PATH (KORU.cfg unchanged)\n"
         "  --speed N        with --serial: the line speed in baud (any speed Linux supports)\n"
         "  --tcp HOST:PORT  connect at start to the TCP server HOST (IPv4) on PORT\n"
         "  --log            start the CSV log at once, as if Write To File had been pressed\n"
         "  --screenshot FILE\n"
         "                    save a PNG picture of the window after --screenshot-delay MS,\n"
         "                    then quit\n"
         "  --screenshot-delay MS\n"
         "                    with --screenshot: the milliseconds to wait before the picture\n"
         "                    (default 4000), so that traffic has arrived\n"
         "\n"
         "Keys:\n"
         "  F5 to F8          send binary order 1 to 4\n"
         "  F9 to F12         send ASCII order 1 to 4\n"
         "  Enter             in a send field: send its order\n"
         "  Alt+R, Alt+W      read, write the KVR reader's parameters\n"
         "  Alt+L             list the tags of the ZOLT receiver\n"
         "  Alt+T             show or hide the Tags panel\n"
         "  Alt+K, Alt+O, Alt+U\n"
         "                    in that order: the specific configuration (LUX factor)\n"
         "  F1                the about box\n"
         "  Ctrl+F            find in the console: Enter or F3 the next match, Shift+Enter\n"
         "                    or Shift+F3 the previous one, Esc closes the find bar\n"
         "  Ctrl++, Ctrl+-, Ctrl+wheel\n"
         "                    console font larger, smaller; Ctrl+0 back to 15 pixels\n"
         "  Ctrl+Home, Ctrl+End\n"
         "                    the console's oldest line, its live end (followed again)\n"
         "  Ctrl+A, Ctrl+C    select the whole console, copy the selection\n"
         "  right click       the console menu: Clear, Write To File, Send Order, scripts,\n"
         "                    Reception Test, Copy, Find, Tags Panel, About\n"
         "\n"
         "Examples:\n"
         "  koru --user-folder\n"
         "                    start as the desktop menu does\n"
         "  cd ~/site-a && koru\n"
         "                    use the settings and logs of the folder ~/site-a\n"
         "  koru --serial /dev/ttyUSB0 --speed 115200 --log\n"
         "                    connect to a reader at start and log what it sends\n"
         "  koru --folder ~/site-b --demo KVR\n"
         "                    try the terminal against a simulated KVR reader\n";
}

std::string VersionText() { return std::string("koru ") + KORU_VERSION; }

std::string ProgramFolder(const CommandLine& cl, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = cl.folder;
  if (cl.userFolder) {
    // XDG ignores a relative XDG_DATA_HOME: fall back to ~/.local/share as for an unset one.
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
