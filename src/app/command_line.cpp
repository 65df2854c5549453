#include "command_line.h"

#include <cstdlib>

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
  return cl;
}

void ApplyStartOptions(const CommandLine& cl, Terminal& t) {
  CKORUDlg& s = t.session;
  if (cl.speed > 0) s.serialSpeed = cl.speed;
  if (!cl.serialPath.empty()) {
    s.connectionType = 0;
    s.serialPort = cl.serialPath;
    s.RecomputeDevicePath();
  } else if (!cl.tcpHost.empty()) {
    s.connectionType = 1;
    s.ipAddress = cl.tcpHost == "localhost" ? "127.0.0.1" : cl.tcpHost;
    s.ipPort = cl.tcpPort;
  }
  s.UpdateStatusPane(ids::kPaneParameters);
  if (cl.log) {  // as if Write To File had been pressed: before connecting, nothing is missed
    s.writeToFile = 1;
    s.WriteControls();
    s.Command(ids::kWriteToFile);
  }
  if (!cl.serialPath.empty() || !cl.tcpHost.empty()) t.link.Connect();
}

std::string UsageText() {
  return "Usage: koru [--help] [--version] [--demo [DEVICE]] [--serial PATH [--speed N]]\n"
         "            [--tcp HOST:PORT] [--log] [--screenshot FILE]\n"
         "\n"
         "KORU - QOV Terminal: a terminal for radio-tag readers on a serial line or TCP.\n"
         "Settings are read from KORU.cfg and KORU.cfg2 in the current folder.\n"
         "\n"
         "  --help           show this text and exit\n"
         "  --version        show the version and exit\n"
         "  --demo [DEVICE]  start koru-sim for DEVICE (ORBX, KVR, ZOLT, RECZOLT, TIV, LUX, RUX,\n"
         "                   WQ, HUMIDITY, TEMPERATURE, VEXA; default ORBX) on a free loopback\n"
         "                   port and connect to it with framing and Analyze on; KORU.cfg is\n"
         "                   not changed unless you save\n"
         "  --serial PATH    connect at start to the serial device PATH (KORU.cfg unchanged)\n"
         "  --speed N        with --serial: the line speed in baud (any speed Linux supports)\n"
         "  --tcp HOST:PORT  connect at start to the TCP server HOST (IPv4) on PORT\n"
         "  --log            start the CSV log at once, as if Write To File had been pressed\n"
         "  --screenshot FILE  save a PNG picture of the window after --screenshot-delay MS\n"
         "                   (default 4000), then quit\n";
}

std::string VersionText() { return std::string("koru ") + KORU_VERSION; }

}  // namespace koru::app
