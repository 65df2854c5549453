/*
 * Turns the program's arguments into a CommandLine and applies it at start. ParseCommandLine first
 * rewrites --demo so that its device can be left out, then lets QCommandLineParser read every
 * option, including Qt's own hidden ones, and finally checks values, ranges and combinations,
 * leaving cl.error set instead of throwing. ApplyStartOptions copies the chosen link and log onto
 * the session, prints the held notices and only then connects. ProgramFolder resolves the folder
 * the settings and logs live in, creating it when it is named.
 */
#include "command_line.h"

#include <pwd.h>
#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ids.h"
#include "terminal.h"

namespace koru::app {

namespace {

// Arguments are bytes (paths need not be UTF-8): one character per byte, both ways.
QString FromBytes(const std::string& bytes) { return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())); }
// Inverse of FromBytes; for text that came from FromBytes every character is below U+0100, so the
// bytes come back unchanged.
std::string ToBytes(const QString& text) { return text.toLatin1().toStdString(); }

// Qt's own options, handled by QApplication: accepted and hidden from the help.
constexpr const char* kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                           "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                           "display", "geometry", "name", "title", "style", "stylesheet",
                                           "qmljsdebugger"};
// Qt options that take no value; registering them keeps the parser from reporting them as unknown.
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The option as the command line spelled it, without a value.
std::string Spelling(const std::vector<std::string>& args, const QString& name) {
  for (const std::string& a : args) {
    if (a.size() < 2 || a[0] != '-') continue;
    const std::string_view bare = std::string_view(a).substr(a[1] == '-' ? 2 : 1);
    const std::string_view option = bare.substr(0, bare.find('='));
    if (option == ToBytes(name)) return a.substr(0, a.size() - (bare.size() - option.size()));
  }
  return "--" + ToBytes(name);
}

// Range-checked strtol in base 10: the whole text must be consumed, so "12abc" fails at 'a' and
// overflow fails through errno. The empty check matters because strtol on "" returns 0 with end at
// the terminator, which would pass a range starting at 0 such as the screenshot delay.
bool WholeNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && errno == 0 && value >= low && value <= high;
}

}  // namespace

// Returns at the first error found, in this order: the parser's own failure, stray positional
// arguments, empty values, then speed, tcp and delay. The two exclusion checks at the end both
// run, so when both fail the folder message is the one kept.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  QCommandLineParser parser;
  // One dash or two alike, as Qt takes its own options (-platform offscreen).
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

  // Value options that must not be empty; --demo is left out because its device is optional.
  struct Missing {
    const char* name;
    const char* error;  // when the value is missing or empty
  };
  auto flag = [](QStringList names) { return QCommandLineOption(names); };
  // A valued option carries no description, so the parser's help is not used for these options;
  // UsageText supplies it.
  auto valued = [](const char* name, const char* value) {
    return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(value));
  };
  const QCommandLineOption help = flag({"h", "help"}), version = flag({"version"}), log = flag({"log"}),
                           userFolder = flag({"user-folder"});
  const QCommandLineOption demo = valued("demo", "DEVICE"), serial = valued("serial", "PATH"),
                           speed = valued("speed", "N"), tcp = valued("tcp", "HOST:PORT"),
                           screenshot = valued("screenshot", "FILE"), delay = valued("screenshot-delay", "MS"),
                           folder = valued("folder", "DIR");
  const Missing missing[] = {{"serial", "--serial needs a value"},
                           {"speed", "--speed needs a value"},
                           {"tcp", "--tcp needs a value"},
                           {"screenshot", "--screenshot needs a value"},
                           {"screenshot-delay", "--screenshot-delay needs a value"},
                           {"folder", "--folder needs a folder"}};
  parser.addOptions({help, version, log, userFolder, demo, serial, speed, tcp, screenshot, delay, folder});
  // Qt's value options are accepted but then ignored here, since QApplication has already read
  // them.
  for (const char* name : kQtValueOptions) {
    QCommandLineOption qt = valued(name, "VALUE");
    qt.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(qt);
  }
  for (const char* name : kQtFlags) {
    QCommandLineOption qt = flag({name});
    qt.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(qt);
  }

  // --demo takes its device only when one follows: the parser's values are not optional.
  QStringList list{QStringLiteral("koru")};
  // Only a following argument that does not start with '-' is taken as the device: {"--demo",
  // "KVR"} becomes "--demo=KVR", while {"--demo", "--log"} and a trailing "--demo" become
  // "--demo=" and leave demoDevice empty. A spelled-out "--demo=KVR" passes through unchanged.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--demo" || args[i] == "-demo") {
      const bool device = i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0;
      list << FromBytes("--demo=" + (device ? args[++i] : std::string()));
    } else {
      list << FromBytes(args[i]);
    }
  }

  // The failure branches only pick a clearer message for the most common cases; anything else
  // falls through to the parser's own text.
  if (!parser.parse(list)) {
    if (!parser.unknownOptionNames().isEmpty()) {
      cl.error = "unknown option " + Spelling(args, parser.unknownOptionNames().first());
      return cl;
    }
    // A value option with nothing after it: the parser takes whatever follows as the value.
    const std::string last = args.empty() ? std::string() : args.back();
    for (const Missing& m : missing)
      if (last == std::string("--") + m.name || last == std::string("-") + m.name) {
        cl.error = m.error;
        return cl;
      }
    // A flag given a value (--log=yes).
    for (const std::string& a : args) {
      const size_t eq = a.find('=');
      if (a.rfind("-", 0) == 0 && eq != std::string::npos) {
        const std::string spelled = a.substr(0, eq);
        const std::string bare = spelled.substr(spelled.find_first_not_of('-'));
        for (const QCommandLineOption* flag : {&help, &version, &log, &userFolder})
          if (flag->names().contains(FromBytes(bare))) {
            cl.error = spelled + " takes no value";
            return cl;
          }
      }
    }
    cl.error = ToBytes(parser.errorText());
    return cl;
  }
  // Any bare word is refused; the only option with an optional value, --demo, was folded into its
  // "=" form above so its device never lands here.
  if (!parser.positionalArguments().isEmpty()) {
    cl.error = "unexpected argument " + ToBytes(parser.positionalArguments().first());
    return cl;
  }
  // Catches an explicitly empty value such as "--serial=" or "--folder=", which the parser accepts
  // as set.
  for (const Missing& m : missing)
    if (parser.isSet(m.name) && parser.value(m.name).isEmpty()) {
      cl.error = m.error;
      return cl;
    }

  cl.help = parser.isSet(help);
  cl.version = parser.isSet(version);
  cl.log = parser.isSet(log);
  cl.userFolder = parser.isSet(userFolder);
  cl.demo = parser.isSet(demo);
  cl.demoDevice = ToBytes(parser.value(demo));
  cl.serialPath = ToBytes(parser.value(serial));
  cl.screenshot = ToBytes(parser.value(screenshot));
  cl.folder = ToBytes(parser.value(folder));
  // One variable serves the speed, the port and the delay; each use reads it right after its own
  // WholeNumber call.
  long number = 0;
  if (parser.isSet(speed)) {
    if (!WholeNumber(ToBytes(parser.value(speed)), 1, 16000000, number)) {
      cl.error = "--speed needs a whole number of baud, 1 to 16000000";
      return cl;
    }
    // Checked after the number so that a bad number is reported first, even when --serial is
    // missing too.
    if (cl.serialPath.empty()) {
      cl.error = "--speed goes with --serial";
      return cl;
    }
    cl.speed = int(number);
  }
  if (parser.isSet(tcp)) {
    const std::string v = ToBytes(parser.value(tcp));
    const size_t colon = v.rfind(':');
    if (colon == 0 || colon == std::string::npos || !WholeNumber(v.substr(colon + 1), 1, 65535, number)) {
      cl.error = "--tcp needs HOST:PORT (an IPv4 address and a port 1 to 65535)";
      return cl;
    }
    cl.tcpHost = v.substr(0, colon);
    cl.tcpPort = int(number);
  }
  if (parser.isSet(delay)) {
    // A delay of 0 is allowed, meaning the picture is taken without waiting.
    if (!WholeNumber(ToBytes(parser.value(delay)), 0, INT_MAX, number)) {
      cl.error = "--screenshot-delay needs a whole number of milliseconds";
      return cl;
    }
    if (cl.screenshot.empty()) {
      cl.error = "--screenshot-delay goes with --screenshot";
      return cl;
    }
    cl.screenshotDelayMs = int(number);
  }
  // Each bool counts as 1, so any two links among serial, TCP and demo make the sum exceed 1.
  if (!cl.serialPath.empty() + !cl.tcpHost.empty() + cl.demo > 1) cl.error = "--serial, --tcp and --demo exclude each other";
  if (cl.userFolder && !cl.folder.empty()) cl.error = "--folder and --user-folder exclude each other";
  return cl;
}

// The stored session settings are changed only in memory here; speed is applied before the link
// because ParseCommandLine allows it only together with --serial.
void ApplyStartOptions(const CommandLine& cl, Terminal& t) {
  CKORUDlg& s = t.session;
  if (cl.speed > 0) s.serialSpeed = cl.speed;
  if (!cl.serialPath.empty()) {
    s.connectionType = LinkKind::kSerial;
    s.serialPort = cl.serialPath;
    // The device path is derived again from the new serialPort before anything uses it.
    s.RecomputeDevicePath();
  } else if (!cl.tcpHost.empty()) {
    s.connectionType = LinkKind::kTcp;
    // "localhost" is turned into the loopback address.
    s.ipAddress = cl.tcpHost == "localhost" ? "127.0.0.1" : cl.tcpHost;
    s.ipPort = cl.tcpPort;
  }
  // The parameters pane is refreshed once the link fields above are final, so it shows the link of
  // this run.
  s.UpdateStatusPane(ids::kPaneParameters);
  if (cl.log) {  // as if Write To File had been pressed: before connecting, nothing is missed
    s.writeToFile = 1;
    s.WriteControls();
    s.Command(ids::kWriteToFile);
  }
  // What the start could not do reaches the console and, once it is open, the log.
  s.ReleaseNotices();
  // The demo is not connected here; only an explicit serial or TCP link is.
  if (!cl.serialPath.empty() || !cl.tcpHost.empty()) t.link.Connect();
}

// Matches the cases in which the Application constructor holds its notices instead of showing
// boxes.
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

// KORU_VERSION is a macro supplied at build time.
std::string VersionText() { return std::string("koru ") + KORU_VERSION; }

// Resolution order: --user-folder, then --folder, then the current folder. Only a named folder is
// created and checked; the current folder is used as it is, and "." is returned when even it
// cannot be read.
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
        // When HOME is missing or empty, the password database entry of the current user gives the
        // home folder.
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
  // A relative --folder is made absolute against the current folder and cleaned, so "site/../b"
  // run from /home/a becomes "/home/a/b".
  folder = fs::absolute(folder, ec).lexically_normal();
  if (!ec) fs::create_directories(folder, ec);
  // create_directories may report no error for an existing path, so the path is checked to be a
  // directory; a path naming an existing file is refused with "not a directory".
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    error = "the program folder " + folder.string() + " cannot be used: " + ec.message();
    return {};
  }
  std::string text = folder.string();
  // lexically_normal keeps a trailing separator ("/home/a/b/" stays so); it is dropped, except for
  // the root "/".
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace koru::app
