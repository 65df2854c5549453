#include "command_line.h"

#include <cstdlib>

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
  return cl;
}

std::string UsageText() {
  return "Usage: koru [--help] [--version] [--demo [DEVICE]] [--screenshot FILE]\n"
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
         "  --screenshot FILE  save a PNG picture of the window after --screenshot-delay MS\n"
         "                   (default 4000), then quit\n";
}

std::string VersionText() { return std::string("koru ") + KORU_VERSION; }

}  // namespace koru::app
