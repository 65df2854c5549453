// The UI tests need one QApplication for the whole run, on the offscreen platform, with one
// screen of a usual desktop's size (the platform's own default, 800 x 600, is smaller than the
// window's minimum size): the window fits its stored place and size to that screen.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<char*> args(argv, argv + argc);
  QTemporaryDir dir;
  QByteArray platform;
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && dir.isValid()) {
    const QString path = dir.filePath(QStringLiteral("screens.json"));
    QFile config(path);
    if (config.open(QIODevice::WriteOnly)) {
      config.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": true,
  "screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,
               "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
      config.close();
      platform = "offscreen:configfile=" + path.toLocal8Bit();
      args.insert(args.begin() + 1, {const_cast<char*>("-platform"), platform.data()});
    }
  }
  int qtArgc = int(args.size());
  QApplication app(qtArgc, args.data());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
