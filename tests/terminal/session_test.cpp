/*
 * Tests of the session object through test::FakeSession, whose fake clock, timers, controls and
 * dialogs stand in for the window and record what the session does. Each test drives the CKORUDlg
 * it holds through commands, timer ticks and receive calls, then checks its fields, the status
 * panes, the console text or files on disk. The CSV log tests pin down when gathered text reaches
 * the file: nothing is written until a commit, and a commit comes at the end of a pipeline pass or
 * a batch, when the log closes, or when a view commits the console. The last fixture covers the
 * factor dialog opened by a command sequence and the specific config file it reads and writes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fakes.h"
#include "ids.h"
#include "specific_config.h"

namespace koru {
namespace {

TEST(Session, ClockWrapsAtMidnight) {
  test::FakeSession fs;
  auto& s = fs.session;
  // Start at 23:59:30 and tick at 00:00:30: 30 s before midnight plus 30 s after gives 00:01:00,
  // so the elapsed time wraps over the day and does not go negative.
  fs.clock.Set(23, 59, 30);
  s.connectionStart = fs.clock.Now().SecondsOfDay();
  fs.clock.Set(0, 0, 30);
  s.OnTimer(ids::kTimerConnectionClock);
  EXPECT_EQ(s.elapsedTimeText, "00:01:00");
  EXPECT_EQ(s.receivePath.timeOfDay, "00:00:30");
  EXPECT_EQ(fs.controls.panes[1], "Connection Time: 00:01:00");
}

TEST(Session, SelectingAReaderMode) {
  test::FakeSession fs;
  auto& s = fs.session;
  s.OnInitDialog();
  // The limit is taken after start-up, so the check shows that picking a mode turns framing on
  // without changing the console line limit.
  const int limit = s.console.lineLimit;
  s.SelectReaderMode("ZOLT");
  EXPECT_EQ(s.readerMode, kZolt);
  EXPECT_EQ(s.binaryMode, 1);
  EXPECT_EQ(s.readerModeFraming, 1);
  EXPECT_EQ(s.console.lineLimit, limit);
  EXPECT_EQ(fs.ConsoleText(),
            "-------------------------------------------\nZOLT Tag list\n\nAlt+L --> Get received tag list\n"
            "          format: (power/occurrences)ID\n-------------------------------------------\n");
  EXPECT_EQ(s.console.Line(0).runs[0].colour, Rgb(64, 64, 64));

  s.SelectReaderMode("CUSTOM");
  EXPECT_EQ(s.binaryMode, 0);
  EXPECT_TRUE(fs.controls.IsShown(ids::kModelEdit));
  // An unknown name keeps the previous mode, kCustom here, but still hides the model edit box.
  s.SelectReaderMode("nonsense");
  EXPECT_EQ(s.readerMode, kCustom);
  EXPECT_FALSE(fs.controls.IsShown(ids::kModelEdit));

  s.console.Clear();
  s.SelectReaderMode("KVR");
  std::string text = fs.ConsoleText();
  EXPECT_NE(text.find("Change KVR ID --> [19nnid]\nChange RS232 speed --> [13vvid]\n\n"), std::string::npos);
  EXPECT_NE(text.find("   - vv = 06 --> 57600\n   - vv = 07 --> 115200\n"), std::string::npos);
}

TEST(Session, DisplayCheckBoxes) {
  test::FakeSession fs;
  auto& s = fs.session;
  s.OnInitDialog();
  s.readerModeFraming = 1;
  s.Command(ids::kReaderModeFraming);
  // Framing on gives a limit of 58 lines and off gives 64; the listener's atomic frameMode follows
  // the box in both cases.
  EXPECT_EQ(s.console.lineLimit, 58);
  EXPECT_EQ(s.listener.frameMode.load(), 1);
  s.readerModeFraming = 0;
  s.Command(ids::kReaderModeFraming);
  EXPECT_EQ(s.console.lineLimit, 64);
  EXPECT_EQ(s.listener.frameMode.load(), 0);

  s.binaryMode = 1;
  s.Command(ids::kBinaryMode);
  EXPECT_EQ(fs.controls.panes[3], "Mode: Binary");

  s.readerMode = kCustom;
  s.analyze = 1;
  s.Command(ids::kAnalyze);
  // The reader mode combo follows the Analyze box, and the model edit box is shown only while the
  // mode is custom and Analyze is on.
  EXPECT_TRUE(fs.controls.IsEnabled(ids::kReaderModeCombo));
  EXPECT_TRUE(fs.controls.IsShown(ids::kModelEdit));
  s.analyze = 0;
  s.Command(ids::kAnalyze);
  EXPECT_FALSE(fs.controls.IsEnabled(ids::kReaderModeCombo));
  EXPECT_FALSE(fs.controls.IsShown(ids::kModelEdit));
}

TEST(Session, EnterTarget) {
  test::FakeSession fs;
  auto& s = fs.session;
  // Focus in edit 1004 makes button 1005 the Enter target, and 1018 gives 1019; the unrelated time
  // stamp command resets the target to -1.
  s.OnEditFocus(1004);
  EXPECT_EQ(s.enterTargetButton, 1005);
  s.OnEditFocus(1018);
  EXPECT_EQ(s.enterTargetButton, 1019);
  s.Command(ids::kTimeStamp);
  EXPECT_EQ(s.enterTargetButton, -1);
}

TEST(Session, StatusPanes) {
  test::FakeSession fs;
  auto& s = fs.session;
  s.serialPort = "COM3";
  s.serialSpeed = 19200;
  s.parity = 2;
  s.stopBits = 1;
  s.handshake = 0;
  s.readLength = 12;
  s.UpdateStatusPane(2);
  // Parity 2 is shown as Even and stopBits 1 as "1,5".
  EXPECT_EQ(fs.controls.panes[2], "COM3,19200,Parity=Even,Stop=1,5,Ctrl=None,Read Buf. Length=12");
  s.connectionType = LinkKind::kTcp;
  s.ipAddress = "10.0.0.5";
  s.ipPort = 10001;
  s.UpdateStatusPane(2);
  // A TCP link shows only address and port in the same pane.
  EXPECT_EQ(fs.controls.panes[2], "10.0.0.5:10001");
  s.serialPort = "COM10";
  s.RecomputeDevicePath();
  // A COM name ending in digits gets the device prefix; "COMX" has no number and stays as typed.
  EXPECT_EQ(s.devicePath, "\\\\.\\COM10");
  s.serialPort = "COMX";
  s.RecomputeDevicePath();
  EXPECT_EQ(s.devicePath, "COMX");
}

TEST(Session, StopAllSendingSwitchesEverythingOff) {
  test::FakeSession fs;
  auto& s = fs.session;
  for (auto& p : s.periodic) p.enabled = 1;
  for (auto& r : s.responses) r.enabled = r.pending = 1;
  s.operationState = 1;
  fs.timers.StartTimer(105, 500);
  fs.timers.StartTimer(112, 1000);
  fs.timers.StartTimer(1302, 100);
  // With true, timer 105 and operationState are kept; the plain call below stops all three timers
  // and resets the state to 0.
  s.StopAllSending(true);  // as a script command does: the paused script goes on
  EXPECT_TRUE(fs.timers.Running(105));
  EXPECT_EQ(s.operationState, 1);
  s.StopAllSending();  // as disconnecting does: the paused script ends
  EXPECT_FALSE(fs.timers.Running(105));
  EXPECT_FALSE(fs.timers.Running(112));
  EXPECT_FALSE(fs.timers.Running(1302));
  EXPECT_EQ(s.operationState, 0);
  for (auto& p : s.periodic) EXPECT_EQ(p.enabled, 0);
  for (auto& r : s.responses) EXPECT_EQ(r.enabled + r.pending, 0);
  // Control 1039 is enabled again once sending has stopped.
  EXPECT_TRUE(fs.controls.IsEnabled(1039));
}

TEST(Session, CsvLogCopiesTheConsoleByteForByte) {
  test::FakeSession fs;
  auto& s = fs.session;
  fs.clock.now = LocalDateTime{2026, 2, 3, 2, 9, 5, 0, 0};
  // "before" is written while the log is closed, so it never reaches the file.
  s.AppendToConsole("before", Rgb(0, 0, 0), false, true);
  s.writeToFile = 1;
  s.Command(ids::kWriteToFile);
  const std::string path = fs.folder + "/KORU_03022026_09h05.csv";
  EXPECT_EQ(s.csvLog.Path(), path);
  // The last argument false ends no line, so the next piece, byte 0xE9 unchanged, continues the
  // same line in the file.
  s.AppendToConsole("09:05:07;[01]", Rgb(0, 0, 0), false, false);
  s.AppendToConsole("\xE9", Rgb(0, 0, 0), false, true);
  // Clearing the console leaves the file as it is.
  s.ClearConsole();
  s.writeToFile = 0;
  s.Command(ids::kWriteToFile);
  // "after" falls while logging is off and is missing from the file.
  s.AppendToConsole("after", Rgb(0, 0, 0), false, true);
  s.writeToFile = 1;  // the same minute appends to the same file
  s.Command(ids::kWriteToFile);
  s.AppendToConsole("again", Rgb(0, 0, 0), false, true);
  // The close committed the first line; "again" is only gathered when this check runs.
  EXPECT_EQ(test::ReadFile(path), "09:05:07;[01]\xE9\n") << "gathered until the next commit";
  s.console.Commit();  // what a view does before it shows the line
  EXPECT_EQ(test::ReadFile(path), "09:05:07;[01]\xE9\nagain\n");
}

// The log gathers pieces and hands them to the kernel at each commit: the end of a pipeline
// pass, the end of a batch of records, a view about to show new text, closing the log.
TEST(Session, CsvLogIsCommittedAtTheEndOfEachPipelinePassOrBatch) {
  test::FakeSession fs;
  auto& s = fs.session;
  s.connected = 1;
  s.addLineFeed = 1;
  s.writeToFile = 1;
  s.Command(ids::kWriteToFile);
  ASSERT_TRUE(s.csvLog.IsOpen());
  const std::string path = s.csvLog.Path();

  s.ReceiveSocketRead("one");
  // One socket read is one pipeline pass, and its end commits "one" with the added line feed.
  EXPECT_EQ(test::ReadFile(path), "one\n");
  {
    // The batch holds commits until it is destroyed, so two serial reads inside it share one
    // commit at the closing brace.
    ReceivePath::Batch batch(s.receivePath);
    s.Receive("two");
    s.Receive("three");
    EXPECT_EQ(test::ReadFile(path), "one\n") << "a batch commits once, at its end";
  }
  EXPECT_EQ(test::ReadFile(path), "one\ntwo\nthree\n");

  // A consumer that opens a modal box runs the event loop: the view commits before it paints.
  s.analyze = 1;
  s.readerModeFraming = 1;
  // The consumer appends each frame and commits like a view about to paint, so both frames reach
  // the file during the pass.
  s.SetConsumer(kOrbx, [&](const std::string& frame) {
    s.AppendToConsole(frame, Rgb(0, 0, 0), false, true);
    s.console.Commit();
  });
  s.ReceiveSocketRead("[A][B]");
  EXPECT_EQ(test::ReadFile(path), "one\ntwo\nthree\n[A]\n[B]\n");

  // This line is only gathered; closing the log commits it.
  s.AppendToConsole("closing", Rgb(0, 0, 0), false, true);
  s.writeToFile = 0;
  s.Command(ids::kWriteToFile);
  EXPECT_EQ(test::ReadFile(path), "one\ntwo\nthree\n[A]\n[B]\nclosing\n");
  EXPECT_TRUE(fs.dialogs.boxes.empty());
}

// The time stamp of received data is the time it was read, of a sent order the time it is
// sent, even when the one-second clock timer never runs (a flood starves it); before any
// connection it stays empty.
TEST(Session, ReceivedDataIsStampedWithTheTimeItWasRead) {
  test::FakeSession fs;
  auto& s = fs.session;
  s.connected = 1;
  s.timeStamp = 1;
  s.addLineFeed = 1;
  // Before any connection the time text is empty, so the line starts with ";".
  s.ReceiveSocketRead("early");
  s.receivePath.timeOfDay = "09:05:07";  // the connection clock started
  fs.clock.Set(9, 5, 9);
  s.ReceiveSocketRead("tcp");
  fs.clock.Set(9, 5, 10);
  // Without a read time the clock's present time is used, 09:05:10.
  s.Receive("now");
  LocalDateTime readAt = fs.clock.Now();
  readAt.second = 8;  // the listener read it before the pipeline ran
  // A given read time wins over the clock: 09:05:08, not 09:05:10.
  s.Receive("read", &readAt);
  fs.clock.Set(9, 6, 0);
  s.EchoSentOrder("order", Rgb(255, 0, 0));
  EXPECT_EQ(fs.ConsoleText(), ";early\n09:05:09;tcp\n09:05:10;now\n09:05:08;read\n09:06:00;order\n");
  EXPECT_EQ(fs.timers.starts.size(), 0u) << "no timer was needed";
}

TEST(Session, CsvLogThatCannotOpenUnticksTheBox) {
  // The folder does not exist, so opening the log fails.
  test::FakeSession fs(std::string("/nonexistent-folder-for-koru"));
  auto& s = fs.session;
  s.writeToFile = 1;
  s.Command(ids::kWriteToFile);
  EXPECT_EQ(s.writeToFile, 0);
  ASSERT_EQ(fs.dialogs.boxes.size(), 1u);
  EXPECT_EQ(fs.dialogs.boxes[0].text,
            "Unable to open the log file /nonexistent-folder-for-koru/KORU_03022026_09h05.csv: no such file or directory");
  EXPECT_EQ(fs.dialogs.boxes[0].caption, "QOV Terminal");
  // The failure shows one box with path and reason, unticks Write To File and writes nothing to
  // the console.
  EXPECT_EQ(fs.ConsoleText(), "") << "no line names a log that does not run";
}

// Write To File names the file, with its full path, in a grey line of the console; the line
// is not in the file itself. A relative program folder is shown from the root.
TEST(Session, WriteToFileNamesTheLogWithItsFullPath) {
  const std::string folder = test::MakeTempFolder();
  const std::string cwd = std::filesystem::current_path().string();
  // Running from the temporary folder makes "." resolve to it, so the expected path is absolute.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  {
    test::FakeSession fs(std::string("."));
    auto& s = fs.session;
    s.AppendToConsole("before", Rgb(0, 0, 0), false, true);
    s.writeToFile = 1;
    s.Command(ids::kWriteToFile);
    const std::string path = folder + "/KORU_03022026_09h05.csv";
    EXPECT_EQ(s.csvLog.Path(), path);
    ASSERT_EQ(fs.session.console.LineCount(), 3u);
    const ConsoleLine& line = fs.session.console.Line(1);
    EXPECT_EQ(line.text, "Logging to " + path);
    EXPECT_EQ(line.runs.front().colour, colours::kHelpGrey);
    s.AppendToConsole("logged", Rgb(0, 0, 0), false, true);
    s.writeToFile = 0;
    s.Command(ids::kWriteToFile);
    // The notice line is console-only; the file holds just what was appended after opening.
    EXPECT_EQ(test::ReadFile(path), "logged\n");
  }
  // The old working folder is restored before the temporary one is removed.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  test::RemoveFolder(folder);
}

struct SpecificConfigFixture : ::testing::Test {
  test::FakeSession fs;
  CKORUDlg& s = fs.session;
  std::string Cfg2() const { return fs.folder + "/KORU.cfg2"; }
  void Sequence(std::initializer_list<int> steps) {
    // Step 1 sends command 32795, step 2 sends 32798 and any other step sends 32799.
    for (int step : steps) s.Command(step == 1 ? 32795 : step == 2 ? 32798 : 32799);
  }
  void AnswerWith(std::string text, bool ok = true) {
    // Each queued answer fills factorText in the next modal form and returns ok as its result.
    fs.dialogs.modalAnswers.push_back([text, ok](FormModel& f) {
      static_cast<CKoruConfig&>(f).factorText = text;
      return ok;
    });
  }
};

TEST_F(SpecificConfigFixture, TheSequenceOpensTheDialog) {
  test::WriteFile(Cfg2(), "[LUX]\nDIVISION FACTOR=0.9\n");
  // A repeated step 1 breaks the order and nothing opens; 1, 2, 3 opens the dialog once.
  Sequence({1, 1, 2, 3});
  EXPECT_TRUE(fs.dialogs.modalKinds.empty());
  Sequence({1, 2, 3});
  EXPECT_EQ(fs.dialogs.modalKinds, std::vector<std::string>{"CKoruConfig"});
  Sequence({3});  // the state stays complete
  EXPECT_EQ(fs.dialogs.modalKinds.size(), 2u);
  // A 3 alone opens it again after the sequence completes, but a 2 resets the state, so 2, 3 opens
  // nothing.
  Sequence({2, 3});
  EXPECT_EQ(fs.dialogs.modalKinds.size(), 2u);
}

TEST_F(SpecificConfigFixture, FactorTexts) {
  struct Case {
    const char* typed;
    float factor;
    const char* stored;
    bool zeroBox;
  };
  // A comma decimal gives 0.75 and "1,234.5" gives 1.0; "word" gives zero, which shows the box and
  // falls back to 0.53. Values are stored with six decimals and CRLF line ends.
  const Case cases[] = {
      {"0,75", 0.75f, "0.750000", false},
      {"1,234.5", 1.0f, "1.000000", false},
      {"word", 0.53f, "0.530000", true},
  };
  for (const Case& c : cases) {
    test::WriteFile(Cfg2(), "[LUX]\nDIVISION FACTOR=0.9\n");
    fs.dialogs.boxes.clear();
    AnswerWith(c.typed);
    s.EditSpecificConfig();
    EXPECT_FLOAT_EQ(s.luxDivisionFactor, c.factor) << c.typed;
    EXPECT_EQ(test::ReadFile(Cfg2()), std::string("[LUX]\r\nDIVISION FACTOR=") + c.stored + "\r\n") << c.typed;
    EXPECT_EQ(!fs.dialogs.boxes.empty(), c.zeroBox) << c.typed;
  }
  EXPECT_EQ(fs.dialogs.boxes.at(0).text,
            "ERROR: resulting value is nera zero (0.000000) !\nEnsure you are using the format : 0.53.\n"
            "Using default value 0.53");
}

TEST_F(SpecificConfigFixture, CancelRestoresTheFileValueAndMissingFileIsCreatedOnOk) {
  test::WriteFile(Cfg2(), "[LUX]\nDIVISION FACTOR=0.9\n");
  // Cancel leaves the file untouched and puts back the value read from it, 0.9.
  AnswerWith("2", false);
  s.EditSpecificConfig();
  EXPECT_FLOAT_EQ(s.luxDivisionFactor, 0.9f);
  EXPECT_EQ(test::ReadFile(Cfg2()), "[LUX]\nDIVISION FACTOR=0.9\n");

  ::unlink(Cfg2().c_str());
  AnswerWith("0.6");
  s.EditSpecificConfig();
  // A missing file shows a box naming it, and OK then creates it with the typed value.
  EXPECT_EQ(fs.dialogs.boxes.at(0).text, "ERROR: config file (" + Cfg2() + ") not found, using default parameter values!");
  EXPECT_EQ(test::ReadFile(Cfg2()), "[LUX]\r\nDIVISION FACTOR=0.600000\r\n");
}

TEST_F(SpecificConfigFixture, LoadReadsFactorAndCommitValue) {
  s.LoadSpecificConfig();
  // With no file the defaults are 0.53 and "A5".
  EXPECT_FLOAT_EQ(s.luxDivisionFactor, 0.53f);
  EXPECT_EQ(s.commitValue, "A5");
  test::WriteFile(Cfg2(), "[LUX]\nDIVISION FACTOR=abc\n[KVR]\nCOMMIT VALUE=3c\n");
  s.LoadSpecificConfig();
  // On load a factor with no number stays 0 with no fallback to 0.53, and the commit value is
  // stored in upper case.
  EXPECT_EQ(s.luxDivisionFactor, 0.0f);  // a text without a number stays 0 at start
  EXPECT_EQ(s.commitValue, "3C");
}

}  // namespace
}  // namespace koru
