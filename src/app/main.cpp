// koru: the desktop terminal. The program folder is the current working folder unless the
// command line names another.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "application.h"
#include "command_line.h"
#include "demo.h"
#include "qt_dialogs.h"
#include "quit_signals.h"

int main(int argc, char** argv) {
  // From the first moment: a signal during the start is kept until the event loop runs.
  koru::app::QuitSignals::Install();
  // Past a file size limit a write fails with EFBIG: the log pauses instead of the program dying.
  std::signal(SIGXFSZ, SIG_IGN);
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
  const bool unattended = koru::app::Unattended(cl);

  std::string folderError;
  std::string folder = koru::app::ProgramFolder(cl, folderError);

  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KORU"));
  QApplication::setApplicationVersion(QStringLiteral(KORU_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.koru.terminal"));

  koru::app::QtDialogs dialogs;
  koru::app::Application* running = nullptr;
  // SIGTERM and SIGINT: the steps of closing the window; exit also ends any modal loop, and no
  // box opens after it.
  bool quitRequested = false;  // exec() would forget an exit() asked for before it runs
  koru::app::QuitSignals quitSignals([&](int) {
    quitRequested = true;
    dialogs.SetQuitting();
    if (running) running->Window().close();
    QApplication::exit(0);
  });

  std::vector<std::string> notices;
  if (folder.empty()) {
    std::fprintf(stderr, "koru: %s\n", folderError.c_str());
    if (!unattended) {
      // Started from the menu nobody reads standard error: say it in a box too.
      QMessageBox::critical(nullptr, QStringLiteral("KORU"),
                            QStringLiteral("KORU cannot start: %1.").arg(QString::fromStdString(folderError)));
      return quitRequested ? 0 : 1;
    }
    // Nobody may be there to answer: go on in the current folder and say so.
    koru::app::CommandLine here = cl;
    here.folder.clear();
    here.userFolder = false;
    std::string unused;
    folder = koru::app::ProgramFolder(here, unused);
    std::string notice = folderError + "; using " + folder + " instead.";
    notice[0] = char(std::toupper(static_cast<unsigned char>(notice[0])));
    notices.push_back(notice);
  }
  koru::app::Application app(dialogs, folder, unattended, notices);
  running = &app;
  dialogs.SetParent(&app.Window());
  koru::app::Demo demo;
  if (quitRequested) return 0;
  app.Window().show();
  koru::app::ApplyStartOptions(cl, app.Term());
  if (cl.demo) {
    std::string error;
    if (!demo.Start(app, cl.demoDevice, error)) app.Session().Notice("The demo could not start: " + error + ".");
  }
  app.Session().unattendedStart = false;
  if (!cl.screenshot.empty()) {
    QTimer::singleShot(cl.screenshotDelayMs, &app.Window(), [&app, &cl] {
      const bool saved = app.Window().grab().save(QString::fromStdString(cl.screenshot), "PNG");
      if (!saved) std::fprintf(stderr, "koru: cannot write %s\n", cl.screenshot.c_str());
      QApplication::exit(saved ? 0 : 1);
    });
  }
  const int status = quitRequested ? 0 : qapp.exec();
  running = nullptr;
  return status;
}
