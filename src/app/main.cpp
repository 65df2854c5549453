// koru: the desktop terminal. The program folder is the current working folder unless the
// command line names another.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "application.h"
#include "command_line.h"
#include "demo.h"
#include "qt_dialogs.h"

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

  std::string folderError;
  const std::string folder = koru::app::ProgramFolder(cl, folderError);

  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KORU"));
  QApplication::setApplicationVersion(QStringLiteral(KORU_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.koru.terminal"));

  if (folder.empty()) {
    // Started from the menu nobody reads standard error: say it in a box too.
    std::fprintf(stderr, "koru: %s\n", folderError.c_str());
    QMessageBox::critical(nullptr, QStringLiteral("KORU"),
                          QStringLiteral("KORU cannot start: %1.").arg(QString::fromStdString(folderError)));
    return 1;
  }
  koru::app::QtDialogs dialogs;
  koru::app::Application app(dialogs, folder, cl.demo);
  dialogs.SetParent(&app.Window());
  koru::app::Demo demo;
  app.Window().show();
  if (cl.demo) {
    std::string error;
    if (!demo.Start(app, cl.demoDevice, error)) {
      std::fprintf(stderr, "koru: demo: %s\n", error.c_str());
      dialogs.MessageBox("The demo could not start: " + error + ".");
    }
  }
  if (!cl.screenshot.empty()) {
    QTimer::singleShot(cl.screenshotDelayMs, &app.Window(), [&app, &cl] {
      const bool saved = app.Window().grab().save(QString::fromStdString(cl.screenshot), "PNG");
      if (!saved) std::fprintf(stderr, "koru: cannot write %s\n", cl.screenshot.c_str());
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return qapp.exec();
}
