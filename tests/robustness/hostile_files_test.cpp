// Settings files that are not what they claim: KORU.cfg and KORU.cfg2 as a FIFO, a device, a
// directory or a file far larger than any settings file. The terminal starts at once on the
// defaults and says why; Save Config never writes into such a thing.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes.h"
#include "ids.h"
#include "ini_store.h"

namespace koru {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each parameter is one kind of settings file that is not an ordinary, readable settings file.
// make builds it at the given path and can fail the test through its ASSERT. why is the reason
// expected after ": " in the box.
struct HostileFile {
  const char* name;
  std::function<void(const std::string& path)> make;
  const char* why;     // the reason the box gives
  bool savedOver;      // Save Config replaces it (a regular file), or reports a failure
};

// gtest prints this name in failure messages instead of the raw bytes of the struct.
void PrintTo(const HostileFile& f, std::ostream* os) { *os << f.name; }

// Writes a small valid start, then extends the file with zero bytes to one byte past
// CIniEx::kMaxFileBytes, so the size limit alone is what makes it hostile.
void TooLarge(const std::string& path) {
  test::WriteFile(path, "[DISPLAY]\r\nTIMESTAMP=ENABLED\r\nX=");
  ASSERT_EQ(::truncate(path.c_str(), off_t(CIniEx::kMaxFileBytes) + 1), 0);
}

// Of the four cases, only TooLarge is a regular file, and only it is expected to be replaced by
// Save Config.
const HostileFile kFiles[] = {
    {"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "not a regular file (a FIFO)", false},
    {"LinkToDevZero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
     "not a regular file (a device)", false},
    {"Directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
     "not a regular file (a directory)", false},
    {"TooLarge", TooLarge, "larger than 4 MiB", true},
};

class HostileSettingsFiles : public ::testing::TestWithParam<HostileFile> {
 protected:
  // Removes the fake session's folder after each test, together with whatever make created in it.
  void TearDown() override { test::RemoveFolder(fake_.folder); }
  std::string Path(const char* name) const { return fake_.folder + "/" + name; }
  test::FakeSession fake_;
};

TEST_P(HostileSettingsFiles, KoruCfgGivesTheDefaultsWithTheReason) {
  const HostileFile& f = GetParam();
  const std::string cfg = Path("KORU.cfg");
  // The file is made before OnInitDialog so that the start meets it.
  f.make(cfg);
  CKORUDlg& s = fake_.session;
  s.OnInitDialog();
  // A single box joins the not-found message to the path and the reason.
  EXPECT_THAT(fake_.dialogs.Texts(), ElementsAre("File KORU.cfg not found. Using the default values.\n" + cfg +
                                                 ": " + f.why + "."));
  EXPECT_EQ(s.initialising, 0);
  EXPECT_EQ(s.timeStamp, 0);
  EXPECT_EQ(s.stopBits, 0);  // the missing-file values
  EXPECT_EQ(s.serialPort, "COM1");

  // The boxes are cleared so that only Save Config's boxes are checked. timeStamp is set to 1 so
  // that the saved file must hold TIMESTAMP=ENABLED.
  fake_.dialogs.boxes.clear();
  s.timeStamp = 1;
  s.Command(ids::kSaveConfig);
  struct stat st;
  // lstat examines the symlink itself rather than /dev/zero. The path must still exist after the
  // save.
  ASSERT_EQ(::lstat(cfg.c_str(), &st), 0);
  if (f.savedOver) {
    EXPECT_TRUE(fake_.dialogs.boxes.empty());
    CIniEx saved;
    ASSERT_TRUE(saved.Open(cfg));
    EXPECT_EQ(saved.GetValue("DISPLAY", "TIMESTAMP", ""), "ENABLED");
  } else {
    EXPECT_THAT(fake_.dialogs.Texts(),
                ElementsAre("Unable to write the settings file " + cfg + ".\n" + f.why + "."));
    // For the link and the FIFO, exactly their own file type must remain, so the save did not
    // replace them. For the directory, both checks expect false.
    EXPECT_EQ(std::string(f.name) == "LinkToDevZero", S_ISLNK(st.st_mode));
    EXPECT_EQ(std::string(f.name) == "Fifo", S_ISFIFO(st.st_mode));
  }
}

TEST_P(HostileSettingsFiles, KoruCfg2GivesTheDefaultFactorWithTheReason) {
  const HostileFile& f = GetParam();
  // A valid KORU.cfg keeps its own box out of the way, so only the KORU.cfg2 message appears.
  test::WriteFile(Path("KORU.cfg"), "[DISPLAY]\r\n");
  const std::string cfg2 = Path("KORU.cfg2");
  f.make(cfg2);
  CKORUDlg& s = fake_.session;
  // Presetting 7 shows that the start resets the factor to the default 0.53 instead of leaving it
  // untouched.
  s.luxDivisionFactor = 7;
  s.OnInitDialog();
  const std::string notFound = "ERROR: config file (" + cfg2 + ") not found, using default parameter values!";
  EXPECT_THAT(fake_.dialogs.Texts(), ElementsAre(notFound + "\n" + f.why + "."));
  EXPECT_FLOAT_EQ(s.luxDivisionFactor, 0.53f);

  // The dialog says it again; OK then writes only over a regular file.
  fake_.dialogs.boxes.clear();
  // The queued modal answer closes the form with OK and no edits.
  fake_.dialogs.modalAnswers.push_back([](FormModel&) { return true; });
  s.EditSpecificConfig();
  ASSERT_GE(fake_.dialogs.boxes.size(), 1u);
  EXPECT_EQ(fake_.dialogs.boxes[0].text, notFound + "\n" + f.why + ".");
  if (f.savedOver) {
    EXPECT_EQ(fake_.dialogs.boxes.size(), 1u);
    // A regular file is overwritten with exactly these bytes, and no second box appears.
    EXPECT_EQ(test::ReadFile(cfg2), "[LUX]\r\nDIVISION FACTOR=0.530000\r\n");
  } else {
    // For the other kinds, the last box must still name the reason.
    EXPECT_THAT(fake_.dialogs.boxes.back().text, HasSubstr(f.why));
  }
}

// Each instance is named after its case, for example
// Files/HostileSettingsFiles.KoruCfgGivesTheDefaultsWithTheReason/Fifo.
INSTANTIATE_TEST_SUITE_P(Files, HostileSettingsFiles, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Root reads any file: then the start runs in a child that became the user nobody.
TEST(HostileSettingsFile, UnreadableFileNamesTheSystemReason) {
  const std::string folder = test::MakeTempFolder();
  const std::string cfg = folder + "/KORU.cfg";
  test::WriteFile(cfg, "[DISPLAY]\r\nTIMESTAMP=ENABLED\r\n");
  // chmod 0 makes the file unreadable. The folder stays 0755 so that an unprivileged user can
  // still reach the file.
  ASSERT_EQ(::chmod(cfg.c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // The returned code becomes the child's exit status: 0 when the box and the settings match, 1
  // for a wrong box, 2 for a non-default timestamp.
  auto start = [&]() -> int {
    test::FakeSession fake(folder);
    fake.session.OnInitDialog();
    const std::vector<std::string> expected{"File KORU.cfg not found. Using the default values.\n" + cfg +
                                            ": Permission denied."};
    if (fake.dialogs.Texts() != expected) return 1;
    return fake.session.timeStamp == 0 ? 0 : 2;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(start(), 0);
  } else {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // setgroups and setgid need privilege, so they must come before setuid. _exit leaves at
      // once, without running the parent's atexit handlers or flushing its buffers in the child.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      ::_exit(start());
    }
    int status = 0;
    // The parent waits for this child and requires a normal exit before reading its code.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "100: could not become nobody; 1: the box; 2: the settings";
  }
  test::RemoveFolder(folder);
}

}  // namespace
}  // namespace koru
