/*
 * Runs the koru-sim simulator as a child process for one device and points the session at it.
 * Start checks the device name, finds the program with FindSimulator, launches it, reads its
 * output until it reports a port, then sets the session's controls and connects. The destructor
 * stops a simulator that is still running.
 */
#include "demo.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>

#include <cctype>

#include "application.h"
#include "ids.h"
#include "session.h"

namespace koru::app {

namespace {
constexpr const char* kDevices[] = {"ORBX", "KVR", "ZOLT", "RECZOLT", "TIV", "LUX",
                                    "RUX", "WQ", "HUMIDITY", "TEMPERATURE", "VEXA"};
}

Demo::~Demo() {
  // Stops politely first, then by force: terminate, wait up to one second, kill, then wait once
  // more so the child is reaped before the QProcess goes away.
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(1000)) process_.kill();
    process_.waitForFinished(1000);
  }
}

// Looks beside the running executable first, then at the build-tree path when that macro is
// defined, then on PATH. When none is found the result is an empty string, which Start reports as
// not found.
std::string Demo::FindSimulator() {
  const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/koru-sim");
  if (QFileInfo(beside).isExecutable()) return beside.toStdString();
#ifdef KORU_SIM_BUILD_PATH
  if (QFileInfo(QStringLiteral(KORU_SIM_BUILD_PATH)).isExecutable()) return KORU_SIM_BUILD_PATH;
#endif
  return QStandardPaths::findExecutable(QStringLiteral("koru-sim")).toStdString();
}

bool Demo::Start(Application& app, const std::string& deviceName, std::string& error) {
  // An empty name means ORBX. A name like "kvr" becomes "KVR" and matches, while the error text
  // keeps the name as it was given.
  std::string device = deviceName.empty() ? "ORBX" : deviceName;
  for (char& c : device) c = char(std::toupper(static_cast<unsigned char>(c)));
  bool known = false;
  for (const char* d : kDevices) known = known || device == d;
  if (!known) {
    error = "unknown demo device " + deviceName;
    return false;
  }
  const std::string sim = FindSimulator();
  if (sim.empty()) {
    error = "koru-sim was not found";
    return false;
  }

  process_.setProgram(QString::fromStdString(sim));
  // The session's port is not chosen here: it is read from the simulator's own announcement below.
  process_.setArguments({QStringLiteral("--device"), QString::fromStdString(device), QStringLiteral("--tcp"),
                         QStringLiteral("0")});
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The simulator ends with the terminal even when the terminal is killed outright.
  const pid_t parent = ::getpid();
  process_.setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);  // the terminal died before the request took hold
  });
  process_.start();
  if (!process_.waitForStarted(3000)) {
    error = "koru-sim could not be started";
    return false;
  }
  // The simulator announces "listening on 127.0.0.1:PORT" once it accepts connections.
  int port = 0;
  QDeadlineTimer deadline(5000);
  QByteArray pending;
  while (port == 0 && !deadline.hasExpired()) {
    // Waits only for what is left of the five seconds. A wait that times out or fails ends the
    // loop with port still 0.
    if (!process_.canReadLine() && !process_.waitForReadyRead(int(deadline.remainingTime()))) break;
    while (process_.canReadLine()) {
      const QByteArray line = process_.readLine().trimmed();
      const int colon = line.lastIndexOf(':');
      if (line.startsWith("listening on ") && colon > 0) port = line.mid(colon + 1).toInt();
    }
  }
  if (port <= 0) {
    error = "koru-sim did not start listening";
    return false;
  }

  // As if the operator chose the mode, ticked Analyze and Reader Mode, and connected.
  CKORUDlg& s = app.Session();
  const auto current = [&s] {
    return DemoSettings{s.connectionType, s.ipAddress, s.ipPort, s.readerMode, s.analyze, s.readerModeFraming, s.binaryMode};
  };
  s.demoReplaced = current();
  s.SelectReaderMode(device);  // the device names are the reader-mode names
  s.analyze = 1;
  s.WriteControls();
  s.Command(ids::kAnalyze);
  s.Command(ids::kReaderModeFraming);
  s.connectionType = LinkKind::kTcp;
  s.ipAddress = "127.0.0.1";
  s.ipPort = port;
  s.UpdateStatusPane(ids::kPaneParameters);
  s.WriteControls();
  s.demoSet = current();
  s.ShowDemo(device);
  app.Term().link.Connect();
  // The demo shows what the tags do, without touching KORU.cfg.
  app.Window().SetRememberTagsPanel(false);
  app.Window().ShowTagsPanel(true, false);
  return true;
}

}  // namespace koru::app
