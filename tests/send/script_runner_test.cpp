/*
 * Script execution is tested end to end: each test offers a script file through the fake file
 * dialog, runs the execute command, and checks the bytes the recording transport received, the
 * console echo, message boxes and the stored location. Pauses run on the fake timers, so tests
 * advance time to release the steps that follow a pause. The tests also cover refusals
 * (disconnected, busy, a cancelled choice, files that are not regular, too large or too long) and
 * check that a refused load sends nothing.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ids.h"
#include "script.h"
#include "send_fixture.h"

namespace koru::test {
namespace {

// X sets the variable to 0102, C is a comment whose ^ prints as a line break, A sends text with %x
// replaced (giving ID0102), R pauses 500 ms, and B sends the hex pairs 02, 0A and 03 as three
// bytes.
constexpr const char* kExample = "X=0102\nC=Start^of test\nA=ID%x\nR=500\nB=020A03\n";

class ScriptTest : public SendTest {
 protected:
  // Writes a script into the program folder and answers the next file choice with it.
  std::string Offer(const std::string& name, const std::string& content) {
    // The file goes into the session's program folder, which is where the later checks on the
    // stored script folder expect it.
    std::string path = fs.folder + "/" + name;
    WriteFile(path, content);
    // Each queued answer is used by one file choice; without one, ChooseOpenFile returns nothing,
    // which acts as a cancel.
    fs.dialogs.openAnswers.push_back(path);
    return path;
  }
  // The ASSERT inside a void helper ends only the helper, not the calling test.
  void Execute() { ASSERT_TRUE(s.Command(ids::kCmdExecuteScript)); }
  void ExecuteLast() { ASSERT_TRUE(s.Command(ids::kCmdExecuteLastScript)); }
  // Turns on periodic slot 0 so that tests can check that starting a script stops periodic
  // sending.
  void StartPeriodicSlot0() {
    s.periodic[0].data = "TICK";
    s.periodic[0].enabled = 1;
    s.Command(ids::kPeriodicSwitch[0]);
  }
};

TEST_F(ScriptTest, RunsTheExampleWithItsPause) {
  Offer("demo.script", kExample);
  Execute();
  EXPECT_EQ(rec.sent, std::vector<std::string>{"ID0102"});
  EXPECT_EQ(s.operationState, 1);
  // Advancing 499 ms and then 1 ms shows the pause is exactly 500 ms, and operationState stays 1
  // while the run waits.
  fs.Advance(499);
  EXPECT_EQ(rec.sent.size(), 1u);
  fs.Advance(1);
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"ID0102", "\x02\x0A\x03"}));
  EXPECT_EQ(s.operationState, 0);
  EXPECT_FALSE(fs.timers.Running(ids::kTimerScriptResume));
  // The comment prints as two lines; a binary step echoes its bytes (0x0A breaks the line).
  EXPECT_EQ(fs.ConsoleText(), "Start\nof test\nID0102\n\x02\n\x03\n");
  for (const EchoLine& line : Lines()) EXPECT_EQ(line.colour, colours::kScript) << line.text;
}

// Describes one script file together with what it sends before any time passes, what it has sent
// after every pause, and the expected message box texts.
struct RunCase {
  const char* name;
  std::string file;
  std::vector<std::string> atOnce;
  std::vector<std::string> afterPauses;  // everything sent once the pauses have run
  std::vector<std::string> boxes = {};
  // Prints the case name in failure output instead of the whole struct.
  friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class ScriptRunTest : public ScriptTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ScriptRunTest, SendsInFileOrder) {
  const RunCase& c = GetParam();
  Offer("case.script", c.file);
  Execute();
  EXPECT_EQ(rec.sent, c.atOnce);
  // 10000 ms is longer than any pause in the cases, so all pending steps have run by now.
  fs.Advance(10000);
  EXPECT_EQ(rec.sent, c.afterPauses);
  EXPECT_EQ(fs.dialogs.Texts(), c.boxes);
  EXPECT_EQ(s.operationState, 0);
}

// The case name becomes the test name's suffix. BadHex has an R=10 step before the bad line, yet
// nothing is sent at all: the whole file is checked before the first step runs.
INSTANTIATE_TEST_SUITE_P(
    Files, ScriptRunTest,
    ::testing::Values(
        RunCase{"NoPauseRunsWithinTheCommand", "A=one\nB=4142\na=three\n", {"one", "AB", "three"},
                {"one", "AB", "three"}},
        RunCase{"EqualsInTheArgument", "AB=C\n", {"BC"}, {"BC"}},
        RunCase{"Variables", "X=12\nX=34\nA=%x%x\n", {"1234%x"}, {"1234%x"}},
        RunCase{"LastLineWithoutLineFeed", "A=one\nA=two", {"one"}, {"one"}},
        RunCase{"EmptyStepsSendNothing", "A=\nC=\nA=x\n", {"x"}, {"x"}},
        RunCase{"BadHexStopsTheWholeLoad", "A=first\nR=10\nB=0G\nA=last\n", {}, {},
                {"Error: Invalid Character (Must Be Hex)!\nLine 3: \"G\" at position 2 is not a hexadecimal digit"}},
        RunCase{"OddHexStopsTheWholeLoad", "A=first\nB=012\n", {}, {},
                {"Error: The character length must be even!\nLine 2: 3 hexadecimal digits, an odd number"}},
        RunCase{"NoStepNoRun", "X=only a variable\n", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptTest, PauseTimesTheNextOrder) {
  Offer("p.script", "A=1\nR=1000\nA=2\n; send reset\nA=3\n");
  Execute();
  fs.Advance(999);
  EXPECT_EQ(rec.sent, std::vector<std::string>{"1"});
  fs.Advance(1);
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"1", "2"}));
  // "; send reset" is a pause of 0 ms, which runs at the shortest interval.
  EXPECT_EQ(fs.timers.Period(ids::kTimerScriptResume), 10);
  fs.Advance(10);
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"1", "2", "3"}));
}

// The first Execute has no stored folder, so the choice opens in the program folder; after it, the
// chosen folder (with a trailing slash) and the file name are stored and written to KORU.cfg.
TEST_F(ScriptTest, FileChoiceAndStoredLocation) {
  std::string path = Offer("run.script", "A=go\n");
  Execute();
  ASSERT_EQ(fs.dialogs.openChoices.size(), 1u);
  const FileChoice& choice = fs.dialogs.openChoices[0];
  EXPECT_EQ(choice.defaultExtension, "script");
  EXPECT_EQ(choice.initialName, "*.script");
  EXPECT_EQ(choice.filter, "Script Files (*.script)|*.script|All Files (*.*)|*.*||");
  EXPECT_EQ(choice.initialFolder, s.programFolder);  // no script folder yet
  EXPECT_TRUE(choice.mustExist);

  EXPECT_EQ(s.scriptFolder, fs.folder + "/");
  EXPECT_EQ(s.scriptFileName, "run.script");
  // KORU.cfg was missing: the script location creates it.
  CIniEx written;
  ASSERT_TRUE(written.Open(s.programFolder + "/KORU.cfg"));
  EXPECT_EQ(written.GetValue("SCRIPT", "SCRIPT PATH", "?"), fs.folder + "/");
  EXPECT_EQ(written.GetValue("SCRIPT", "SCRIPT FILE NAME", "?"), "run.script");

  // The next choice starts in the script folder; the last script reruns without a choice.
  Offer("run.script", "A=go\n");
  Execute();
  EXPECT_EQ(fs.dialogs.openChoices.back().initialFolder, fs.folder + "/");
  ExecuteLast();
  // Two Execute calls and one ExecuteLast give three sends, and only two choices show that
  // ExecuteLast reopened the stored file without asking.
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"go", "go", "go"}));
  EXPECT_EQ(fs.dialogs.openChoices.size(), 2u);
}

TEST_F(ScriptTest, StoredLocationKeepsTheRestOfTheSettingsFile) {
  const std::string cfg = s.programFolder + "/KORU.cfg";
  // The file uses CRLF line ends, and opening it in settingsStore makes the script location merge
  // into the existing sections.
  WriteFile(cfg, "[DISPLAY]\r\nTIMESTAMP=ENABLED\r\n[OTHER]\r\nKEY=kept\r\n");
  ASSERT_TRUE(s.settingsStore.Open(cfg));
  s.settingsPath = cfg;
  Offer("sub.script", "A=x\n");
  Execute();
  CIniEx written;
  ASSERT_TRUE(written.Open(cfg));
  EXPECT_EQ(written.GetValue("OTHER", "KEY", "?"), "kept");
  EXPECT_EQ(written.GetValue("DISPLAY", "TIMESTAMP", "?"), "ENABLED");
  EXPECT_EQ(written.GetValue("SCRIPT", "SCRIPT FILE NAME", "?"), "sub.script");
}

// With an empty stored file name, ExecuteLast shows nothing and opens no choice, but it still
// stops periodic sending.
TEST_F(ScriptTest, LastScriptNeedsAStoredLocation) {
  StartPeriodicSlot0();
  s.scriptFolder = fs.folder + "/";
  s.scriptFileName = "";
  ExecuteLast();
  EXPECT_TRUE(fs.dialogs.boxes.empty());
  EXPECT_TRUE(fs.dialogs.openChoices.empty());
  EXPECT_EQ(s.periodic[0].enabled, 0);  // sending is stopped all the same
}

TEST_F(ScriptTest, MissingFileReportsTheSystemReason) {
  s.scriptFolder = fs.folder + "/";
  s.scriptFileName = "gone.script";
  ExecuteLast();
  // The text after "Because" is the system's reason for the failed open.
  EXPECT_EQ(fs.dialogs.Texts(),
            std::vector<std::string>{"Can not open the file!\nBecause No such file or directory"});
  EXPECT_EQ(s.operationState, 0);
}

TEST_F(ScriptTest, FolderChosenAsScriptIsRefusedLikeAFailedOpen) {
  // The answer is the folder itself, not a file inside it.
  fs.dialogs.openAnswers.push_back(fs.folder);
  Execute();
  EXPECT_EQ(fs.dialogs.Texts(),
            std::vector<std::string>{"Can not open the file!\nBecause Is a directory"});
}

TEST_F(ScriptTest, HostileScriptFilesAreRefusedAndNothingIsSent) {
  const std::string fifo = fs.folder + "/fifo.script";
  // A FIFO with no writer would make a plain open wait forever, so the loader must refuse it
  // before reading.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);  // would block a plain open forever
  struct Case {
    const char* name;
    std::string path;
    std::string box;
  };
  // This file is kMaxScriptFileBytes plus 9 bytes: an 8-byte first line, the C run and a line
  // feed.
  const std::string large = Offer("large.script", "A=first\n" + std::string(kMaxScriptFileBytes, 'C') + "\n");
  // Offer queued an answer, and the loop below queues its own, so this one is removed.
  fs.dialogs.openAnswers.clear();
  std::string amplifying = "X=" + std::string(500000, 'v') + "\n";
  for (int i = 0; i < 1000; ++i) amplifying += "A=%x\n";
  const std::string amplified = Offer("amplified.script", amplifying);
  fs.dialogs.openAnswers.clear();
  const Case cases[] = {
      {"Fifo", fifo, "Can not open the file!\nBecause it is not a regular file"},
      {"Device", "/dev/zero", "Can not open the file!\nBecause it is not a regular file"},
      {"OverOneMebibyte", large, "Can not open the file!\nBecause it is larger than 1 MiB"},
      {"Amplifying", amplified, "Error: Line 2: the order is too long (4096 bytes at most)!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Boxes are cleared for each case so that Texts holds only this case's message, while rec.sent
    // must stay empty across all of them.
    fs.dialogs.boxes.clear();
    fs.dialogs.openAnswers.push_back(c.path);
    Execute();
    EXPECT_EQ(fs.dialogs.Texts(), std::vector<std::string>{c.box});
    EXPECT_TRUE(rec.sent.empty());
    EXPECT_EQ(fs.ConsoleText(), "");
    EXPECT_EQ(s.operationState, 0);
  }
  // At the limit the file is read and run.
  fs.dialogs.boxes.clear();
  Offer("limit.script", "A=first\nC=" + std::string(kMaxScriptFileBytes - 12, 'c') + "\n");
  Execute();
  EXPECT_TRUE(fs.dialogs.boxes.empty());
  EXPECT_EQ(rec.sent, std::vector<std::string>{"first"});
}

TEST_F(ScriptTest, CancelStillStopsSending) {
  StartPeriodicSlot0();
  s.responses[1].enabled = 1;
  // openAnswers is empty here, so ChooseOpenFile returns nothing.
  Execute();  // no answer: the file choice is cancelled
  EXPECT_EQ(s.periodic[0].enabled, 0);
  EXPECT_EQ(s.responses[1].enabled, 0);
  EXPECT_FALSE(fs.timers.Running(ids::kTimerPeriodic[0]));
  rec.sent.clear();
  // Advancing 5 s shows that no periodic or response sending is still scheduled.
  fs.Advance(5000);
  EXPECT_TRUE(rec.sent.empty());
}

// Periodic sending stops before the connection is checked, and the refusal comes before any file
// choice.
TEST_F(ScriptTest, RefusedWhileDisconnectedAfterStoppingSending) {
  StartPeriodicSlot0();
  s.connected = 0;
  Offer("x.script", "A=x\n");
  Execute();
  EXPECT_EQ(fs.dialogs.Texts(), std::vector<std::string>{"Sending Script Impossible: Reader Disconnected!"});
  EXPECT_EQ(s.periodic[0].enabled, 0);
  EXPECT_TRUE(fs.dialogs.openChoices.empty());
}

TEST_F(ScriptTest, SecondScriptRefusedWhileOneIsPaused) {
  Offer("first.script", "A=1\nR=1000\nA=2\n");
  Execute();
  // This queued answer is never used, because the refusal comes before the choice.
  Offer("second.script", "A=other\n");
  Execute();
  EXPECT_EQ(fs.dialogs.Texts(),
            std::vector<std::string>{"Sending Script Impossible: Another Operation In Progress!"});
  EXPECT_EQ(fs.dialogs.openChoices.size(), 1u);  // refused before the file choice
  fs.Advance(1000);
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"1", "2"}));  // the first one goes on
  EXPECT_EQ(s.operationState, 0);
}

TEST_F(ScriptTest, DisconnectEndsThePausedScript) {
  Offer("first.script", "A=1\nR=1000\nA=2\n");
  Execute();
  // StopAllSending ends the paused run, so operationState is already 0 before any timer fires.
  s.StopAllSending();  // disconnect
  s.connected = 0;
  EXPECT_EQ(s.operationState, 0);
  fs.Advance(5000);
  // The extra expiry must not send the step that followed the pause.
  s.OnTimer(ids::kTimerScriptResume);  // a late expiry finds the run over
  EXPECT_EQ(rec.sent, std::vector<std::string>{"1"});

  s.connected = 1;
  // After the ended run, a new script starts without the "Another Operation In Progress" refusal.
  Offer("again.script", "A=again\n");
  Execute();
  EXPECT_TRUE(fs.dialogs.boxes.empty());
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"1", "again"}));
}

}  // namespace
}  // namespace koru::test
