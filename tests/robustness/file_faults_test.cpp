// A program folder the terminal cannot write to, a disk that fills up while the CSV log is
// written, and things planted at the log's name: each must fail loudly (a message box), leave
// the session consistent and the files on disk untouched.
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

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes.h"
#include "ids.h"
#include "session.h"
#include "text.h"

namespace koru {
namespace {

namespace fs = std::filesystem;
using test::FakeSession;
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
  EXPECT_EQ(boxes()[0].text, "Unable to open the log file");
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
  EXPECT_EQ(fake_.dialogs.boxes[0].text, "Unable to open the log file");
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

// ---- the CSV log on a disk that fills up

// Where writes to the log fail part-way: a 64 KiB tmpfs as the program folder (when this
// process may mount one), or a file size limit of 64 KiB on this process (any user).
enum class FullDisk { kSmallTmpfs, kFileSizeLimit };

class LogOnAFullDisk : public ::testing::TestWithParam<FullDisk> {
 protected:
  void SetUp() override {
    folder_ = test::MakeTempFolder();
    if (GetParam() == FullDisk::kSmallTmpfs) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("koru-full", folder_.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << strerror(errno) << "); the size limit covers it";
      mounted_ = true;
      reason_ = strerror(ENOSPC);
    } else {
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit_), 0);
      rlimit small = limit_;
      small.rlim_cur = 64 * 1024;
      oldXfsz_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      limited_ = true;
      reason_ = strerror(EFBIG);
    }
    fake_.emplace(folder_);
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

  std::string folder_, reason_;
  bool mounted_ = false, limited_ = false;
  rlimit limit_{};
  void (*oldXfsz_)(int) = SIG_DFL;
  std::optional<FakeSession> fake_;
};

TEST_P(LogOnAFullDisk, TheOperatorIsToldOnceAndTheBoxReleased) {
  CKORUDlg& s = fake_->session;
  s.connected = 1;
  s.addLineFeed = 1;
  s.writeToFile = 1;
  s.Command(ids::kWriteToFile);
  ASSERT_TRUE(s.csvLog.IsOpen());
  const std::string path = s.csvLog.Path();

  // 30 000 received lines of 26 bytes, one pass each, as the TCP client hands them over.
  std::string composed;
  for (int n = 0; n < 30000; ++n) {
    const std::string line = Format("[%06d;0105FF12;OK----]", n);
    s.OnSocketData(line);
    composed += line + "\n";
    fake_->Advance(1);  // the event loop turns now and then
  }
  EXPECT_NE(fake_->ConsoleText().find("[029999;0105FF12;OK----]"), std::string::npos) << "the console went on";
  ASSERT_EQ(fake_->dialogs.boxes.size(), 1u);
  EXPECT_THAT(fake_->dialogs.boxes[0].text, HasSubstr(path));
  EXPECT_THAT(fake_->dialogs.boxes[0].text, HasSubstr(reason_));
  EXPECT_EQ(fake_->dialogs.boxes[0].caption, "QOV Terminal");
  EXPECT_EQ(s.writeToFile, 0);
  EXPECT_FALSE(s.csvLog.IsOpen());
  EXPECT_GT(fake_->controls.writes, 0);

  // The file holds whole lines, the first ones received, and nothing after the failure.
  const std::string logged = test::ReadFile(path);
  ASSERT_FALSE(logged.empty());
  EXPECT_LE(logged.size(), 64u * 1024);
  EXPECT_EQ(logged.back(), '\n');
  EXPECT_EQ(composed.compare(0, logged.size(), logged), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, LogOnAFullDisk, ::testing::Values(FullDisk::kSmallTmpfs, FullDisk::kFileSizeLimit),
                         [](const auto& info) {
                           return std::string(info.param == FullDisk::kSmallTmpfs ? "SmallTmpfs" : "FileSizeLimit");
                         });

// ---- what may stand at the log's predictable name

struct Planted {
  const char* name;
  std::function<void(const std::string& at, const std::string& folder)> plant;
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

const Planted kPlanted[] = {
    {"LinkToAFile", [](const std::string& at, const std::string& folder) {
       test::WriteFile(folder + "/victim", "untouched");
       ASSERT_EQ(symlink((folder + "/victim").c_str(), at.c_str()), 0);
     }},
    {"DanglingLink", [](const std::string& at, const std::string& folder) {
       ASSERT_EQ(symlink((folder + "/victim").c_str(), at.c_str()), 0);  // the open would create it
     }},
    {"Fifo", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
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
  EXPECT_EQ(fake_.dialogs.boxes[0].text, "Unable to open the log file");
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
