// koru: the desktop terminal. The program folder is the current working folder.
#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "application.h"
#include "command_line.h"
#include "qt_dialogs.h"

namespace {

std::string ProgramFolder() {
  std::error_code ec;
  std::string folder = std::filesystem::current_path(ec).string();
  return ec ? std::string(".") : folder;
}

// Runs the demonstration: a simulated device and a connection to it.
int RunDemo(koru::app::Application&, const koru::app::CommandLine&) {
  std::fputs("koru: --demo is not available in this build\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const koru::app::CommandLine cl = koru::app::ParseCommandLine(args);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "koru: %s\n%s", cl.error.c_str(), koru::app::UsageText().c_str());
    return 2;
  }
  if (cl.help) {
    std::fputs(koru::app::UsageText().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::printf("%s\n", koru::app::VersionText().c_str());
    return 0;
  }

  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KORU"));
  QApplication::setApplicationVersion(QStringLiteral(KORU_VERSION));

  koru::app::QtDialogs dialogs;
  koru::app::Application app(dialogs, ProgramFolder());
  dialogs.SetParent(&app.Window());
  if (cl.demo) {
    if (int rc = RunDemo(app, cl)) return rc;
  }
  app.Window().show();
  return qapp.exec();
}
