#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "fakes.h"
#include "ids.h"

namespace koru {
namespace {

struct SettingsFixture : ::testing::Test {
  std::string folder = test::MakeTempFolder();
  ~SettingsFixture() override { test::RemoveFolder(folder); }
  std::string Cfg() const { return folder + "/KORU.cfg"; }
};

TEST_F(SettingsFixture, MissingFileGivesTheMissingFileValues) {
  test::FakeSession fs(folder);
  fs.session.stopBits = 7;
  fs.session.OnInitDialog();
  auto& s = fs.session;
  EXPECT_EQ(fs.dialogs.Texts(), std::vector<std::string>{"File KORU.cfg not found. Using the default values."});
  EXPECT_EQ(s.stopBits, 0);
  EXPECT_EQ(s.serialPort, "COM1");
  EXPECT_EQ(s.ipPort, 10001);
  EXPECT_EQ(s.listener.frameMode.load(), 0);
  EXPECT_EQ(s.console.lineLimit, 64);
  EXPECT_EQ(fs.controls.panes[2], "COM1,9600,Parity=None,Stop=1,Ctrl=None,Read Buf. Length=12");
  EXPECT_EQ(fs.controls.panes[3], "Mode: ASCII");
  EXPECT_EQ(fs.controls.title, "KORU - QOV Terminal v3.0.8");
}

TEST_F(SettingsFixture, KeysConvertAsTheirFormsSay) {
  test::WriteFile(Cfg(),
                  "[DISPLAY]\nTIMESTAMP=enabled\nANALYSIS=ZOLT\nREADER MODE=ENABLED\n"
                  "[CONNECTION]\nSERIAL RECEIVE BUFFER LENGTH=300\nSERIAL SPEED=fast\nCONNECTION=IP\n"
                  "[PERIODIC SENDING]\nPERIODIC SENDING MODE 3=BINARY\nPERIODIC SENDING PERIOD 3= 250ms\n");
  test::FakeSession fs(folder);
  fs.session.OnInitDialog();
  auto& s = fs.session;
  EXPECT_TRUE(fs.dialogs.boxes.empty());
  EXPECT_EQ(s.timeStamp, 0);  // only the exact "ENABLED" switches on
  EXPECT_EQ(s.analyze, 1);
  EXPECT_EQ(s.readerMode, kZolt);
  EXPECT_EQ(s.binaryMode, 0);  // as stored: only the interactive choice forces it on
  EXPECT_NE(fs.ConsoleText().find("ZOLT Tag list"), std::string::npos);
  EXPECT_EQ(s.stopBits, 2);  // a present file without the key
  EXPECT_EQ(s.readLength, 44);
  EXPECT_EQ(s.serialSpeed, 0);
  EXPECT_EQ(s.connectionType, LinkKind::kTcp);
  EXPECT_EQ(s.periodic[2].binary, 1);
  EXPECT_EQ(s.periodic[2].periodMs, 250);
  EXPECT_EQ(s.periodic[0].periodMs, 1000);
  EXPECT_EQ(s.console.lineLimit, 162);  // framing on at start
  EXPECT_EQ(s.listener.frameMode.load(), 1);
}

TEST_F(SettingsFixture, AnalysisValues) {
  struct Case {
    const char* value;
    int analyze, mode, parenthesis;
    bool help;
  };
  const Case cases[] = {
      {"AUCUNE", 0, kOrbx, 0, false}, {"KVR", 1, kKvr, 1, true}, {"", 1, kOrbx, 0, false},
      {"aucune", 1, kOrbx, 0, false}, {"WQ", 1, kWq, 0, false},
  };
  for (const Case& c : cases) {
    test::WriteFile(Cfg(), std::string("[DISPLAY]\nANALYSIS=") + c.value + "\n");
    test::FakeSession fs(folder);
    fs.session.OnInitDialog();
    EXPECT_EQ(fs.session.analyze, c.analyze) << c.value;
    EXPECT_EQ(fs.session.readerMode, c.mode) << c.value;
    EXPECT_EQ(fs.session.listener.parenthesisFrames.load(), c.parenthesis) << c.value;
    EXPECT_EQ(fs.ConsoleText().find("KVR Parameter duplication") != std::string::npos, c.help) << c.value;
  }
}

TEST_F(SettingsFixture, SaveCreatesAMissingFileInSaveOrderAndRoundTrips) {
  {
    test::FakeSession fs(folder);
    fs.session.OnInitDialog();
    auto& s = fs.session;
    s.serialPort = "/dev/ttyUSB0";
    s.asciiSend[1] = "AT";
    s.periodic[3].data = "0200FF03";
    s.periodic[3].binary = 1;
    s.analyze = 1;
    s.readerMode = kVexa;
    s.Command(ids::kSaveConfig);
    EXPECT_EQ(fs.dialogs.boxes.size(), 1u);  // only the "not found" box of the start
  }
  std::string content = test::ReadFile(Cfg());
  EXPECT_EQ(content.rfind("[CONNECTION]\r\nSERIAL PORT=/dev/ttyUSB0\r\nSERIAL SPEED=9600\r\n", 0), 0u);
  EXPECT_NE(content.find("[SCRIPT]\r\nSCRIPT PATH=\r\nSCRIPT FILE NAME=\r\n[DISPLAY]"), std::string::npos);
  EXPECT_NE(content.find("ANALYSIS=VEXA\r\n"), std::string::npos);

  test::FakeSession again(folder);
  again.session.OnInitDialog();
  EXPECT_TRUE(again.dialogs.boxes.empty());
  EXPECT_EQ(again.session.serialPort, "/dev/ttyUSB0");
  EXPECT_EQ(again.session.asciiSend[1], "AT");
  EXPECT_EQ(again.session.periodic[3].data, "0200FF03");
  EXPECT_EQ(again.session.periodic[3].binary, 1);
  EXPECT_EQ(again.session.readerMode, kVexa);
  EXPECT_EQ(again.session.stopBits, 0);
}

TEST_F(SettingsFixture, WindowSectionRoundTripsAndIsOptional) {
  // A file without the section leaves the window as it starts, and a save without a window
  // placement adds none.
  test::WriteFile(Cfg(), "[CONNECTION]\nSERIAL PORT=COM3\n");
  {
    test::FakeSession fs(folder);
    fs.session.OnInitDialog();
    EXPECT_TRUE(fs.controls.applied.empty());
    fs.session.Command(ids::kSaveConfig);
    EXPECT_EQ(test::ReadFile(Cfg()).find("[WINDOW]"), std::string::npos);
  }
  {
    test::FakeSession fs(folder);
    fs.session.OnInitDialog();
    fs.controls.placement = WindowPlacement{-20, 35, 1200, 800, true, 19};
    fs.session.Command(ids::kSaveConfig);
  }
  const std::string content = test::ReadFile(Cfg());
  EXPECT_NE(content.find("[WINDOW]\r\nPOSITION X=-20\r\nPOSITION Y=35\r\nWIDTH=1200\r\nHEIGHT=800\r\n"
                         "MAXIMISED=1\r\nCONSOLE FONT SIZE=19\r\n"),
            std::string::npos)
      << content;
  test::FakeSession again(folder);
  again.session.OnInitDialog();
  ASSERT_EQ(again.controls.applied.size(), 1u);
  const WindowPlacement& p = again.controls.applied[0];
  EXPECT_EQ(std::tie(p.x, p.y, p.width, p.height, p.maximised, p.consoleFontSize),
            std::make_tuple(-20, 35, 1200, 800, true, 19));
}

// A start nobody may watch (connection, log, screenshot or demo on the command line) is never
// held by a box: the notice waits, then becomes a timed grey line naming the file.
TEST_F(SettingsFixture, UnattendedStartTellsTheMissingFileInALine) {
  test::FakeSession fs(folder);
  fs.session.unattendedStart = true;
  fs.session.HoldNotices();
  fs.session.OnInitDialog();
  EXPECT_TRUE(fs.dialogs.boxes.empty());
  EXPECT_TRUE(fs.session.settingsFileMissing);
  EXPECT_EQ(fs.session.serialPort, "COM1");
  EXPECT_EQ(fs.ConsoleText().find("KORU.cfg"), std::string::npos);  // held until released
  fs.session.ReleaseNotices();
  // The file on a line of its own: the words before it read whole in a narrow window.
  EXPECT_NE(fs.ConsoleText().find("09:05:07;File KORU.cfg not found. Using the default values.\n09:05:07;(" +
                                  folder + "/KORU.cfg)\n"),
            std::string::npos)
      << fs.ConsoleText();
  // Once released, a notice is a line at once, each line of its box a line.
  fs.session.Notice("Unable to open the log file\nwhy");
  EXPECT_NE(fs.ConsoleText().find("09:05:07;Unable to open the log file\n09:05:07;why\n"), std::string::npos);
  EXPECT_TRUE(fs.dialogs.boxes.empty());
}

// An unreadable KORU.cfg (here a FIFO, which must not block the start) is a line with the reason.
TEST_F(SettingsFixture, UnattendedStartTellsWhyTheFileIsUnusable) {
  ASSERT_EQ(::mkfifo((folder + "/KORU.cfg").c_str(), 0644), 0);
  test::FakeSession fs(folder);
  fs.session.unattendedStart = true;
  fs.session.OnInitDialog();
  EXPECT_TRUE(fs.dialogs.boxes.empty());
  EXPECT_NE(fs.ConsoleText().find("File KORU.cfg not found. Using the default values.\n09:05:07;" + folder + "/KORU.cfg: "),
            std::string::npos)
      << fs.ConsoleText();
}

// After a demo, Save Config keeps the file's own link and display mode, not the throw-away ones,
// unless the operator changed them since.
TEST_F(SettingsFixture, SaveAfterADemoKeepsTheFilesOwnLink) {
  test::WriteFile(folder + "/KORU.cfg",
                  "[CONNECTION]\r\nCONNECTION=SERIAL\r\nIP ADDRESS=10.1.2.3\r\nIP PORT=4001\r\n"
                  "[DISPLAY]\r\nANALYSIS=KVR\r\nREADER MODE=DISABLED\r\n");
  test::FakeSession fs(folder);
  CKORUDlg& s = fs.session;
  s.OnInitDialog();
  const auto snapshot = [&s] {
    return DemoSettings{s.connectionType, s.ipAddress, s.ipPort, s.readerMode, s.analyze, s.readerModeFraming, s.binaryMode};
  };
  s.demoReplaced = snapshot();
  s.connectionType = LinkKind::kTcp;
  s.ipAddress = "127.0.0.1";
  s.ipPort = 45678;
  s.readerMode = kOrbx;
  s.readerModeFraming = 1;
  s.demoSet = snapshot();
  s.SaveSettings();
  CIniEx saved;
  ASSERT_TRUE(saved.Open(folder + "/KORU.cfg"));
  EXPECT_EQ(saved.GetValue("CONNECTION", "CONNECTION", ""), "SERIAL");
  EXPECT_EQ(saved.GetValue("CONNECTION", "IP ADDRESS", ""), "10.1.2.3");
  EXPECT_EQ(saved.GetValue("CONNECTION", "IP PORT", ""), "4001");
  EXPECT_EQ(saved.GetValue("DISPLAY", "ANALYSIS", ""), "KVR");
  EXPECT_EQ(saved.GetValue("DISPLAY", "READER MODE", ""), "DISABLED");
  // The operator's own choice after the demo is theirs to save.
  s.ipPort = 10001;
  s.readerMode = kTiv;
  s.SaveSettings();
  ASSERT_TRUE(saved.Open(folder + "/KORU.cfg"));
  EXPECT_EQ(saved.GetValue("CONNECTION", "CONNECTION", ""), "IP");
  EXPECT_EQ(saved.GetValue("CONNECTION", "IP PORT", ""), "10001");
  EXPECT_EQ(saved.GetValue("DISPLAY", "ANALYSIS", ""), "TIV");
  EXPECT_EQ(saved.GetValue("DISPLAY", "READER MODE", ""), "DISABLED");  // still the demo's
}

TEST_F(SettingsFixture, UnknownEntriesSurviveASave) {
  test::WriteFile(Cfg(), "[OTHER]\nKEEP=me\n[CONNECTION]\nSERIAL PORT=COM3\n");
  test::FakeSession fs(folder);
  fs.session.OnInitDialog();
  fs.session.Command(ids::kSaveConfig);
  std::string content = test::ReadFile(Cfg());
  EXPECT_EQ(content.rfind("[OTHER]\r\nKEEP=me\r\n[CONNECTION]\r\nSERIAL PORT=COM3\r\nSERIAL SPEED=9600", 0), 0u);
}

TEST_F(SettingsFixture, AFailedSaveNamesTheFile) {
  test::WriteFile(Cfg(), "[CONNECTION]\nSERIAL PORT=COM3\n");
  test::FakeSession fs(folder);
  fs.session.OnInitDialog();
  ::unlink(Cfg().c_str());
  ::mkdir(Cfg().c_str(), 0755);  // the rename onto a folder fails, also for root
  fs.session.Command(ids::kSaveConfig);
  ASSERT_EQ(fs.dialogs.boxes.size(), 1u);
  EXPECT_NE(fs.dialogs.boxes[0].text.find(Cfg()), std::string::npos);
}

// "LINE END" of [CONNECTION]: a file without it (or with a value that names none) sends ASCII
// orders as typed; Save Config writes the choice and it reads back.
TEST_F(SettingsFixture, LineEndKey) {
  const std::pair<const char*, LineEnd> cases[] = {
      {"", LineEnd::kNone},          {"LINE END=NONE\n", LineEnd::kNone}, {"LINE END=CR\n", LineEnd::kCr},
      {"LINE END=LF\n", LineEnd::kLf}, {"LINE END=CRLF\n", LineEnd::kCrLf}, {"LINE END=crlf\n", LineEnd::kNone},
      {"LINE END=CR LF\n", LineEnd::kNone},
  };
  for (const auto& [line, end] : cases) {
    SCOPED_TRACE(line);
    test::WriteFile(Cfg(), std::string("[CONNECTION]\nSERIAL PORT=COM3\n") + line);
    test::FakeSession fs(folder);
    fs.session.lineEnd = LineEnd::kLf;
    fs.session.OnInitDialog();
    EXPECT_EQ(fs.session.lineEnd, end);
  }
  {
    test::FakeSession fs(folder);
    fs.session.OnInitDialog();
    fs.session.lineEnd = LineEnd::kCrLf;
    fs.session.Command(ids::kSaveConfig);
  }
  EXPECT_NE(test::ReadFile(Cfg()).find("\r\nLINE END=CRLF\r\n"), std::string::npos) << test::ReadFile(Cfg());
  test::FakeSession again(folder);
  again.session.OnInitDialog();
  EXPECT_EQ(again.session.lineEnd, LineEnd::kCrLf);

  ::unlink(Cfg().c_str());  // the missing-file values: none
  test::FakeSession missing(folder);
  missing.session.lineEnd = LineEnd::kCr;
  missing.session.OnInitDialog();
  EXPECT_EQ(missing.session.lineEnd, LineEnd::kNone);
}

TEST_F(SettingsFixture, GarbageFileStillStarts) {
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(char((i * 131 + 7) & 0xFF));
  test::WriteFile(Cfg(), garbage);
  test::FakeSession fs(folder);
  fs.session.OnInitDialog();
  EXPECT_EQ(fs.session.initialising, 0);
  EXPECT_EQ(fs.session.serialPort, "COM1");
}

}  // namespace
}  // namespace koru
