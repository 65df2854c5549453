// A program folder the terminal cannot write to: the CSV log and Save Config must fail loudly
// (their message boxes), leave the session consistent and the files on disk untouched.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "ids.h"
#include "session.h"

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

}  // namespace
}  // namespace koru
