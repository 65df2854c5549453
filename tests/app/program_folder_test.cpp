// Where a run keeps its files: the current folder, --folder DIR or the user's data folder, and
// the window's terminal reading its settings from there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application.h"
#include "command_line.h"
#include "fakes.h"

namespace koru::app {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // Copies any current value before changing it so the destructor can put it back; the copy
  // matters because the pointer from getenv may not stay valid after setenv.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it was unset at construction, so later
  // tests see the environment unchanged.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

class ProgramFolderTest : public ::testing::Test {
 protected:
  // Moves into a fresh temporary folder so relative --folder arguments and the no-option case
  // resolve inside it.
  void SetUp() override {
    root_ = koru::test::MakeTempFolder();
    ASSERT_FALSE(root_.empty());
    previous_ = fs::current_path();
    fs::current_path(root_);
  }
  // Returns to the previous folder before deleting the temporary one, so the process never sits in
  // a removed folder.
  void TearDown() override {
    fs::current_path(previous_);
    koru::test::RemoveFolder(root_);
  }
  // Also checks that parsing succeeded, so a parse error cannot pass for a ProgramFolder result.
  std::string Folder(const std::vector<std::string>& args, std::string& error) {
    const CommandLine cl = ParseCommandLine(args);
    EXPECT_EQ(cl.error, "");
    return ProgramFolder(cl, error);
  }
  std::string root_;
  fs::path previous_;
};

TEST_F(ProgramFolderTest, ChosenFolderIsAbsoluteAndCreated) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> xdgDataHome;  // relative to the test folder when not absolute
    std::string expected;                     // relative to the test folder
  };
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{"--folder", "site/a"}, std::nullopt, "site/a"},
      {{"--folder", "./site//b/"}, std::nullopt, "site/b"},
      {{"--folder", "site/c/../d"}, std::nullopt, "site/d"},
      {{"--user-folder"}, std::nullopt, "home/.local/share/koru"},
      {{"--user-folder"}, "", "home/.local/share/koru"},
      {{"--user-folder"}, "relative/data", "home/.local/share/koru"},  // ignored: not absolute
      {{"--user-folder"}, "/xdg", "xdg/koru"},
  };
  // HOME points into the test folder, so the default user folder falls under
  // home/.local/share/koru.
  ScopedEnv home("HOME", root_ + "/home");
  for (const Case& c : cases) {
    std::optional<std::string> xdg = c.xdgDataHome;
    // Only absolute values are moved under the test folder: "/xdg" becomes root_ + "/xdg", giving
    // "xdg/koru". Empty and relative values are passed unchanged to test the HOME fallback.
    if (xdg && !xdg->empty() && (*xdg)[0] == '/') *xdg = root_ + *xdg;
    ScopedEnv data("XDG_DATA_HOME", xdg);
    std::string error;
    const std::string folder = Folder(c.args, error);
    // An empty expectation means the test folder itself; for example, no options give root_.
    const std::string expected = c.expected.empty() ? root_ : root_ + "/" + c.expected;
    EXPECT_EQ(folder, expected) << c.expected;
    EXPECT_EQ(error, "");
    // The chosen folder must exist after the call, so missing folders such as site/a are created.
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
}

TEST_F(ProgramFolderTest, UnusableFolderIsAnError) {
  koru::test::WriteFile(root_ + "/file", "x");
  std::string error;
  // A plain file in the way gives an empty folder and an error naming its absolute path.
  EXPECT_EQ(Folder({"--folder", "file"}, error), "");
  EXPECT_NE(error.find("the program folder " + root_ + "/file cannot be used"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(Folder({"--folder", "file/below"}, error), "");
  EXPECT_NE(error.find("cannot be used"), std::string::npos) << error;
}

TEST(ProgramFolderOptions, NeedAFolderAndExcludeEachOther) {
  EXPECT_EQ(ParseCommandLine({"--folder", "x"}).folder, "x");
  EXPECT_TRUE(ParseCommandLine({"--user-folder"}).userFolder);
  EXPECT_EQ(ParseCommandLine({"--folder"}).error, "--folder needs a folder");
  EXPECT_EQ(ParseCommandLine({"--folder", ""}).error, "--folder needs a folder");
  EXPECT_EQ(ParseCommandLine({"--folder", "x", "--user-folder"}).error,
            "--folder and --user-folder exclude each other");
}

// The chain that main runs: the option, the folder, the terminal reading KORU.cfg there and not
// in the current folder.
TEST_F(ProgramFolderTest, TerminalReadsTheSettingsOfTheChosenFolder) {
  // The settings in the current folder differ from those in site, so reading the wrong file would
  // show up as a different reader mode.
  koru::test::WriteFile(root_ + "/KORU.cfg", "[DISPLAY]\nANALYSIS=KVR\n");
  fs::create_directories(root_ + "/site");
  koru::test::WriteFile(root_ + "/site/KORU.cfg", "[DISPLAY]\nANALYSIS=WQ\n");
  std::string error;
  const std::string folder = Folder({"--folder", "site"}, error);
  koru::test::FakeDialogs dialogs;
  Application app(dialogs, folder);
  EXPECT_EQ(app.Session().readerMode, kWq);
  // No dialog boxes are expected while the chosen folder's settings are read.
  EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace koru::app
