// A program folder the terminal cannot write to, a disk that fills up while the CSV log is
// written, a log file taken away, and things planted at the log's name: each must be told to
// the operator, leave the session consistent and the files on disk untouched.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "colour.h"
#include "fakes.h"
#include "ids.h"
#include "session.h"
#include "text.h"

namespace koru {
namespace {

namespace fs = std::filesystem;
using test::FakeSession;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;

constexpr const char* kSettings = "[DISPLAY]\r\nTIMESTAMP=DISABLED\r\n";

// True when a file cannot be created in the folder (the probe is removed again if it could).
bool Unwritable(const std::string& folder) {
  const std::string probe = folder + "/.probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return true;
  close(fd);
  unlink(probe.c_str());
  return false;
}

// Makes the folder read-only for this process: a read-only bind mount of the folder onto
// itself in a mount namespace of this process's own (root may do it; write bits do not stop
// root), else the folder's write bits removed (enough for any other user). Empty on success,
// else why it could not be done.
std::string MakeReadOnly(const std::string& folder, bool& mounted) {
  mounted = false;
  if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0) {
    mounted = true;
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 && Unwritable(folder))
      return {};
  }
  if (geteuid() != 0) {
    chmod(folder.c_str(), 0555);
    if (Unwritable(folder)) return {};
  }
  return "no read-only mount here (" + std::string(strerror(errno)) + ") and root ignores write bits";
}

class ReadOnlyProgramFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::MakeTempFolder();
    test::WriteFile(folder_ + "/KORU.cfg", kSettings);
    const std::string why = MakeReadOnly(folder_, mounted_);
    if (!why.empty()) GTEST_SKIP() << why << "; the blocked-path cases cover the failures";
    fake_.emplace(folder_);
    fake_->session.OnInitDialog();
    fake_->dialogs.boxes.clear();
  }
  void TearDown() override {
    fake_.reset();
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    chmod(folder_.c_str(), 0755);
    test::RemoveFolder(folder_);
  }
  CKORUDlg& session() { return fake_->session; }
  std::vector<test::FakeDialogs::Box>& boxes() { return fake_->dialogs.boxes; }

  std::string folder_;
  bool mounted_ = false;
  std::optional<FakeSession> fake_;
};

TEST_F(ReadOnlyProgramFolder, WriteToFileIsRefusedAndTheBoxUnchecked) {
  session().writeToFile = 1;
  session().Command(ids::kWriteToFile);
  ASSERT_EQ(boxes().size(), 1u);
  const std::string path = folder_ + "/" + CsvLog::FileNameFor(fake_->clock.Now());
  EXPECT_THAT(boxes()[0].text, AnyOf(Eq("Unable to open the log file " + path + ": read-only file system"),
                                     Eq("Unable to open the log file " + path + ": permission denied")));
  EXPECT_EQ(boxes()[0].caption, "QOV Terminal");
  EXPECT_EQ(session().writeToFile, 0);
  EXPECT_FALSE(session().csvLog.IsOpen());
  // Appending afterwards logs nothing and does not fail.
  session().AppendToConsole("after", Rgb(0, 0, 0), false, true);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(ReadOnlyProgramFolder, SaveConfigNamesTheFileAndLeavesItUnchanged) {
  session().timeStamp = 1;
  session().Command(ids::kSaveConfig);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_THAT(boxes()[0].text, HasSubstr(folder_ + "/KORU.cfg"));
  EXPECT_EQ(test::ReadFile(folder_ + "/KORU.cfg"), kSettings);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// The same failures where a directory stands at the file's path, there from the start: this
// works for every user, root included.
class BlockedPath : public ::testing::Test {
 protected:
  void TearDown() override { test::RemoveFolder(fake_.folder); }
  void Block(const std::string& name) { ASSERT_EQ(mkdir((fake_.folder + "/" + name).c_str(), 0755), 0); }
  void Start() {
    fake_.session.OnInitDialog();
    fake_.dialogs.boxes.clear();
  }
  FakeSession fake_;
};

TEST_F(BlockedPath, WriteToFileIsRefusedWhenTheLogNameIsADirectory) {
  CKORUDlg& s = fake_.session;
  Block(CsvLog::FileNameFor(fake_.clock.Now()));
  Start();
  s.writeToFile = 1;
  s.Command(ids::kWriteToFile);
  ASSERT_EQ(fake_.dialogs.boxes.size(), 1u);
  EXPECT_EQ(fake_.dialogs.boxes[0].text, "Unable to open the log file " + fake_.folder + "/" +
                                             CsvLog::FileNameFor(fake_.clock.Now()) + ": is a directory");
  EXPECT_EQ(s.writeToFile, 0);
  EXPECT_FALSE(s.csvLog.IsOpen());
}

TEST_F(BlockedPath, SaveConfigNamesTheFileWhenADirectoryStandsInItsPlace) {
  CKORUDlg& s = fake_.session;
  const std::string cfg = fake_.folder + "/KORU.cfg";
  Block("KORU.cfg");
  Start();
  s.timeStamp = 1;
  s.Command(ids::kSaveConfig);
  ASSERT_EQ(fake_.dialogs.boxes.size(), 1u);
  EXPECT_THAT(fake_.dialogs.boxes[0].text, HasSubstr(cfg));
  EXPECT_TRUE(fs::is_directory(cfg));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(fake_.folder), fs::directory_iterator()), 1);
}

// ---- the CSV log on a disk that fills up, then gets room again

// Where writes to the log fail part-way: a 256 KiB tmpfs as the program folder, filled with
// ballast but for 64 KiB (when this process may mount one), or a file size limit of 64 KiB on
// this process (any user). Room comes back by removing the ballast, or the limit.
enum class FullDisk { kSmallTmpfs, kFileSizeLimit };

class LogOnAFullDisk : public ::testing::TestWithParam<FullDisk> {
 protected:
  void SetUp() override {
    folder_ = test::MakeTempFolder();
    if (GetParam() == FullDisk::kSmallTmpfs) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("koru-full", folder_.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << strerror(errno) << "); the size limit covers it";
      mounted_ = true;
      test::WriteFile(folder_ + "/ballast", std::string(192 * 1024, 'b'));
      reason_ = "no space left on device";
    } else {
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit_), 0);
      rlimit small = limit_;
      small.rlim_cur = 64 * 1024;
      oldXfsz_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      limited_ = true;
      reason_ = "file too large";
    }
    fake_.emplace(folder_);
  }
  void MakeRoom() {
    if (mounted_) {
      ASSERT_EQ(unlink((folder_ + "/ballast").c_str()), 0);
    }
    if (limited_) {
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit_), 0);
    }
  }
  void TearDown() override {
    fake_.reset();
    if (limited_) {
      setrlimit(RLIMIT_FSIZE, &limit_);
      signal(SIGXFSZ, oldXfsz_);
    }
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    test::RemoveFolder(folder_);
  }
  // Received lines of 26 bytes, one pass each as the TCP client hands them over, the event
  // loop turning between them. The console keeps the last 1024 lines: it is read often enough
  // that no line is missed.
  std::string Receive(int from, int count) {
    std::string composed;
    for (int n = from; n < from + count; ++n) {
      const std::string line = Format("[%06d;0105FF12;OK----]", n);
      fake_->session.ReceiveSocketRead(line);
      composed += line + "\n";
      fake_->Advance(1);
      if (n % 500 == 0) Note();
    }
    Note();
    return composed;
  }
  // The console's lines seen so far that are not received lines, each once, each grey.
  void Note() {
    const ConsoleModel& console = fake_->session.console;
    for (size_t i = 0; i < console.LineCount(); ++i) {
      const ConsoleLine& line = console.Line(i);
      if (line.text.empty() || line.text[0] == '[') continue;
      if (!noted_.emplace(console.RemovedLines() + i, line.text).second) continue;
      EXPECT_EQ(line.runs.front().colour, colours::kHelpGrey) << line.text;
    }
  }
  // The noted lines that are `text` after a time of day ("09:24:05;").
  std::vector<std::string> NotedTimed(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& [at, line] : noted_) {
      if (line.size() != 9 + text.size() || line.compare(9, std::string::npos, text) != 0) continue;
      bool timed = line[2] == ':' && line[5] == ':' && line[8] == ';';
      for (size_t i : {0, 1, 3, 4, 6, 7}) timed = timed && line[i] >= '0' && line[i] <= '9';
      if (timed) found.push_back(line);
    }
    return found;
  }
  std::vector<std::string> AllNoted() const {
    std::vector<std::string> all;
    for (const auto& [at, text] : noted_) all.push_back(text);
    return all;
  }

  std::string folder_, reason_;
  bool mounted_ = false, limited_ = false;
  rlimit limit_{};
  void (*oldXfsz_)(int) = SIG_DFL;
  std::optional<FakeSession> fake_;
  std::set<std::pair<uint64_t, std::string>> noted_;
};

// The stop and the resume are timed grey lines; the box stays ticked, nothing queues up
// meanwhile, the log tries again by itself and goes on in the same file with a line saying
// how many lines it lost; the file holds whole lines throughout.
TEST_P(LogOnAFullDisk, LoggingStopsAndResumesByItself) {
  CKORUDlg& s = fake_->session;
  s.connected = 1;
  s.addLineFeed = 1;
  s.writeToFile = 1;
  s.Command(ids::kWriteToFile);
  ASSERT_TRUE(s.csvLog.IsOpen());
  const std::string path = s.csvLog.Path();

  // 20 000 lines (520 kB) at one a millisecond: the log stops within the first 64 KiB, and
  // its tries every 5 s during the flood find no room.
  const std::string before = Receive(0, 20000);
  EXPECT_NE(fake_->ConsoleText().find("[019999;0105FF12;OK----]"), std::string::npos) << "the console went on";
  EXPECT_TRUE(fake_->dialogs.boxes.empty());
  EXPECT_EQ(s.writeToFile, 1);
  EXPECT_TRUE(s.csvLog.Suspended());
  const std::vector<std::string> stops =
      NotedTimed("Logging to " + path + " stopped: " + reason_ + "; trying again every 5 s");
  ASSERT_EQ(stops.size(), 1u) << ::testing::PrintToString(AllNoted());

  const std::string stopped = test::ReadFile(path);
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped.back(), '\n');
  EXPECT_EQ(before.compare(0, stopped.size(), stopped), 0) << "whole lines, the first ones received";
  const size_t logged = size_t(std::count(stopped.begin(), stopped.end(), '\n'));
  EXPECT_LT(logged, 20000u);

  MakeRoom();
  fake_->Advance(5000);
  EXPECT_FALSE(s.csvLog.Suspended());
  Note();
  const std::vector<std::string> resumes =
      NotedTimed(Format("Logging to %s resumed: %zu lines not logged since %s (%s)", path.c_str(), 20000 - logged,
                        stops[0].substr(0, 8).c_str(), reason_.c_str()));
  ASSERT_EQ(resumes.size(), 1u) << ::testing::PrintToString(AllNoted());
  // The path named when the log started; nothing else said about the log.
  EXPECT_EQ(AllNoted(), (std::vector<std::string>{"Logging to " + path, stops[0], resumes[0]}));

  const std::string after = Receive(20000, 1000);
  s.writeToFile = 0;
  s.Command(ids::kWriteToFile);
  EXPECT_EQ(test::ReadFile(path), stopped + resumes[0] + "\n" + after);
  EXPECT_TRUE(fake_->dialogs.boxes.empty());
  EXPECT_FALSE(fake_->timers.Running(ids::kTimerLogRetry));
}

INSTANTIATE_TEST_SUITE_P(Ways, LogOnAFullDisk, ::testing::Values(FullDisk::kSmallTmpfs, FullDisk::kFileSizeLimit),
                         [](const auto& info) {
                           return std::string(info.param == FullDisk::kSmallTmpfs ? "SmallTmpfs" : "FileSizeLimit");
                         });

// ---- the log's file taken away while logging

class LogFileTakenAway : public ::testing::Test {
 protected:
  void SetUp() override {
    s.connected = 1;
    s.addLineFeed = 1;
    s.writeToFile = 1;
    s.Command(ids::kWriteToFile);
    ASSERT_TRUE(s.csvLog.IsOpen());
    s.csvLog.removalCheckInterval = {};  // at every commit, not once a second
    path = s.csvLog.Path();
    s.ReceiveSocketRead("[first]");
  }
  void TearDown() override { test::RemoveFolder(fake_.folder); }
  FakeSession fake_;
  CKORUDlg& s = fake_.session;
  std::string path;
};

// Removed: a new file of the same name takes what follows, and says why it starts.
TEST_F(LogFileTakenAway, ARemovedFileIsMadeAgain) {
  ASSERT_EQ(unlink(path.c_str()), 0);
  s.ReceiveSocketRead("[second]");
  fake_.Advance(1);
  s.ReceiveSocketRead("[third]");
  const std::string notice = "09:05:07;The log file " + path + " was removed: logging goes on in a new file of that name";
  EXPECT_NE(fake_.ConsoleText().find(notice + "\n"), std::string::npos);
  EXPECT_EQ(test::ReadFile(path), "[second]\n" + notice + "\n[third]\n");
  EXPECT_EQ(s.writeToFile, 1);
  EXPECT_TRUE(fake_.dialogs.boxes.empty());
}

// The folder gone too: the log closes, with a timed grey line and the box, and releases the
// check box.
TEST_F(LogFileTakenAway, ALogThatCannotGoOnCloses) {
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(rmdir(fake_.folder.c_str()), 0);
  s.ReceiveSocketRead("[second]");
  fake_.Advance(1);
  EXPECT_EQ(s.writeToFile, 0);
  EXPECT_FALSE(s.csvLog.IsOpen());
  EXPECT_NE(fake_.ConsoleText().find("09:05:07;Logging to " + path + " stopped: no such file or directory\n"),
            std::string::npos);
  ASSERT_EQ(fake_.dialogs.boxes.size(), 1u);
  EXPECT_EQ(fake_.dialogs.boxes[0].text,
            "Unable to write the log file " + path + ": no such file or directory. Logging stopped.");
  EXPECT_EQ(fake_.dialogs.boxes[0].caption, "QOV Terminal");
  EXPECT_GT(fake_.controls.writes, 0);
}

// ---- what may stand at the log's predictable name

struct Planted {
  const char* name;
  std::function<void(const std::string& at, const std::string& folder)> plant;
  const char* reason;
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

const Planted kPlanted[] = {
    {"LinkToAFile", [](const std::string& at, const std::string& folder) {
       test::WriteFile(folder + "/victim", "untouched");
       ASSERT_EQ(symlink((folder + "/victim").c_str(), at.c_str()), 0);
     }, "it is a symbolic link"},
    {"DanglingLink", [](const std::string& at, const std::string& folder) {
       ASSERT_EQ(symlink((folder + "/victim").c_str(), at.c_str()), 0);  // the open would create it
     }, "it is a symbolic link"},
    {"Fifo", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); },
     "it is not a regular file"},
};

class PlantedAtTheLogName : public ::testing::TestWithParam<Planted> {
 protected:
  void TearDown() override { test::RemoveFolder(fake_.folder); }
  FakeSession fake_;
};

TEST_P(PlantedAtTheLogName, TheLogIsRefusedAndNothingIsWrittenThrough) {
  CKORUDlg& s = fake_.session;
  const std::string at = fake_.folder + "/" + CsvLog::FileNameFor(fake_.clock.Now());
  GetParam().plant(at, fake_.folder);
  s.writeToFile = 1;
  s.Command(ids::kWriteToFile);  // a FIFO without reader must not block here
  ASSERT_EQ(fake_.dialogs.boxes.size(), 1u);
  EXPECT_EQ(fake_.dialogs.boxes[0].text, "Unable to open the log file " + at + ": " + GetParam().reason);
  EXPECT_EQ(s.writeToFile, 0);
  EXPECT_FALSE(s.csvLog.IsOpen());
  s.AppendToConsole("secret", Rgb(0, 0, 0), false, true);
  s.console.Commit();
  const std::string victim = fake_.folder + "/victim";
  if (std::string(GetParam().name) == "LinkToAFile")
    EXPECT_EQ(test::ReadFile(victim), "untouched");
  else
    EXPECT_FALSE(fs::exists(victim));
}

INSTANTIATE_TEST_SUITE_P(Things, PlantedAtTheLogName, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace koru
