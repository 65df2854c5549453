#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "fakes.h"
#include "ini_store.h"

namespace koru {
namespace {

struct IniFixture : ::testing::Test {
  std::string folder = test::MakeTempFolder();
  std::string path = folder + "/test.ini";
  ~IniFixture() override { test::RemoveFolder(folder); }
  CIniEx OpenWith(const std::string& content) {
    test::WriteFile(path, content);
    CIniEx ini;
    EXPECT_TRUE(ini.Open(path));
    return ini;
  }
};

TEST_F(IniFixture, LookupsAreLiteralAndCaseInsensitive) {
  struct Case {
    const char* content;
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"[S]\nKEY = value\n", "S", "KEY ", " value"},     // nothing trimmed around "="
      {"[S]\nKEY = value\n", "S", "KEY", "default"},     // so the plain key is absent
      {"[A]\nX=1\n[A]\nX=2\n", "A", "X", "1"},           // the first section wins
      {"[A]\nX=1\nX=2\n", "A", "X", "2"},                // the last key wins
      {"[lower]\nkey=v\n", "LOWER", "KEY", "v"},         // case-insensitive names
      {"[S]\r\nK=a=b \t\r\n", "S", "K", "a=b"},          // CR LF, trailing blanks, "=" in value
      {"K=top\n[S]\n", "", "K", "top"},                  // entries before any header
      {"[S]\n;comment=1\n", "S", ";comment", "1"},       // no comment syntax
      {"[ S ]\nK=1\n", " S ", "K", "1"},                 // blanks inside the brackets stay
  };
  for (const Case& c : cases) {
    CIniEx ini = OpenWith(c.content);
    EXPECT_EQ(ini.GetValue(c.section, c.key, "default"), c.expected) << c.content;
  }
}

TEST_F(IniFixture, WrittenFormKeepsEntriesLiterally) {
  CIniEx ini = OpenWith("[S]\nnote\n=abc\n[Empty]\n[T]\nK=V\n");
  ini.SetValue("T", "K", "W");
  ASSERT_TRUE(ini.Write());
  // A keyless line is written back with "=", an empty key loses its "=", an empty section goes.
  EXPECT_EQ(test::ReadFile(path), "[S]\r\nnote=\r\nabc\r\n[T]\r\nK=W\r\n");
}

TEST_F(IniFixture, ChangesIgnoringCaseDoNotRewrite) {
  CIniEx ini = OpenWith("[D]\nT=enabled\n");
  ini.SetValue("d", "t", "ENABLED");
  EXPECT_FALSE(ini.Changed());
  EXPECT_EQ(ini.GetValue("D", "T", ""), "ENABLED");
  test::WriteFile(path, "sentinel");
  ini.Write();
  EXPECT_EQ(test::ReadFile(path), "sentinel");
}

TEST_F(IniFixture, NewKeysAndSectionsAreAppended) {
  CIniEx ini = OpenWith("[A]\nX=1\n[B]\nY=2\n");
  ini.SetValue("A", "Z", 5);
  ini.SetValue("C", "F", 0.53f);
  ini.Write();
  EXPECT_EQ(test::ReadFile(path), "[A]\r\nX=1\r\nZ=5\r\n[B]\r\nY=2\r\n[C]\r\nF=0.530000\r\n");
}

TEST_F(IniFixture, MissingFileAndStoreWithoutFile) {
  CIniEx ini;
  EXPECT_EQ(ini.Open(folder + "/absent.ini").Error(), ENOENT);
  EXPECT_TRUE(ini.FileName().empty());
  ini.SetValue("S", "K", "V");  // ignored: nothing may reach the disk
  EXPECT_EQ(ini.GetValue("S", "K", "d"), "d");
  EXPECT_TRUE(ini.Write());
  EXPECT_FALSE(std::ifstream(folder + "/absent.ini").good());
}

TEST_F(IniFixture, FailedWriteLeavesTheFileAndSaysSo) {
  if (geteuid() == 0) {
    // root writes anywhere: make the target a directory instead of a read-only folder
    CIniEx ini = OpenWith("[S]\nK=1\n");
    test::RemoveFolder(path);
    ::mkdir(path.c_str(), 0755);
    ini.SetValue("S", "K", "2");
    EXPECT_FALSE(ini.Write());
    return;
  }
  CIniEx ini = OpenWith("[S]\nK=1\n");
  ::chmod(folder.c_str(), 0555);
  ini.SetValue("S", "K", "2");
  EXPECT_FALSE(ini.Write());
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(test::ReadFile(path), "[S]\nK=1\n");
}

// ---- what Open accepts

struct HostileCase {
  const char* name;
  std::function<void(const std::string& path, const std::string& folder)> make;
  int opened;
  const char* error;  // Error() afterwards
};

TEST_F(IniFixture, OnlyRegularFilesUpToTheLimitAreRead) {
  const HostileCase cases[] = {
      {"Missing", [](const std::string&, const std::string&) {}, 0, ""},
      {"Fifo", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 0,
       "not a regular file (a FIFO)"},
      {"Directory", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, 0,
       "not a regular file (a directory)"},
      {"LinkToZeroDevice", [](const std::string& p, const std::string&) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       0, "not a regular file (a device)"},
      {"OneByteTooLarge",
       [](const std::string& p, const std::string&) {
         test::WriteFile(p, "[S]\nK=V\n");
         ASSERT_EQ(::truncate(p.c_str(), off_t(CIniEx::kMaxFileBytes + 1)), 0);
       },
       0, "larger than 4 MiB"},
      {"AtTheLimit",
       [](const std::string& p, const std::string&) {
         test::WriteFile(p, "[S]\nK=V\n");
         ASSERT_EQ(::truncate(p.c_str(), off_t(CIniEx::kMaxFileBytes)), 0);
       },
       1, ""},
      {"LinkToARegularFile",
       [](const std::string& p, const std::string& folder) {
         test::WriteFile(folder + "/real.ini", "[S]\nK=V\n");
         ASSERT_EQ(::symlink("real.ini", p.c_str()), 0);
       },
       1, ""},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = folder + "/" + c.name;
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string file = sub + "/KORU.cfg";
    c.make(file, sub);
    CIniEx ini;
    EXPECT_EQ(bool(ini.Open(file)), c.opened != 0);
    EXPECT_EQ(ini.Error(), c.error);
    EXPECT_EQ(ini.FileName(), c.opened ? file : "");
    if (c.opened) {
      EXPECT_EQ(ini.GetValue("S", "K", ""), "V");
    }
  }
}

// ---- how Write writes

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(IniFixture, SaveThroughSymbolicLinksWritesTheTargetAndKeepsTheLinks) {
  // A shared file in its own folder, reached through a relative link and a chain of two.
  const std::string shared = folder + "/shared";
  const std::string site = folder + "/site";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(site.c_str(), 0755), 0);
  test::WriteFile(shared + "/KORU.cfg", "[S]\r\nK=1\r\n");
  ASSERT_EQ(::symlink("../shared/KORU.cfg", (site + "/hop").c_str()), 0);
  ASSERT_EQ(::symlink("hop", (site + "/KORU.cfg").c_str()), 0);
  for (const char* value : {"2", "3"}) {
    CIniEx ini;
    ASSERT_TRUE(ini.Open(site + "/KORU.cfg"));
    ini.SetValue("S", "K", value);
    ASSERT_TRUE(ini.Write()) << ini.Error();
    EXPECT_EQ(test::ReadFile(shared + "/KORU.cfg"), std::string("[S]\r\nK=") + value + "\r\n");
  }
  struct stat st;
  ASSERT_EQ(::lstat((site + "/KORU.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat((site + "/hop").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Names(shared), std::set<std::string>{"KORU.cfg"});
  EXPECT_EQ(Names(site), (std::set<std::string>{"KORU.cfg", "hop"}));

  // A dangling link: the save creates the file it names.
  ASSERT_EQ(::unlink((shared + "/KORU.cfg").c_str()), 0);
  CIniEx adopted;
  adopted.AdoptFile(site + "/KORU.cfg");
  adopted.SetValue("S", "K", "4");
  ASSERT_TRUE(adopted.Write()) << adopted.Error();
  EXPECT_EQ(test::ReadFile(shared + "/KORU.cfg"), "[S]\r\nK=4\r\n");
  ASSERT_EQ(::lstat((site + "/KORU.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(IniFixture, SaveKeepsModeOwnerAndGroup) {
  test::WriteFile(path, "[S]\nK=1\n");
  // Another group than the file got: any for root, else one of the user's other groups.
  gid_t other = 0;
  if (geteuid() == 0) {
    other = 4242;
  } else {
    gid_t groups[64];
    const int n = ::getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] != getegid()) other = groups[i];
  }
  if (other != 0) {
    ASSERT_EQ(::chown(path.c_str(), uid_t(-1), other), 0) << std::strerror(errno);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  CIniEx ini = OpenWith(test::ReadFile(path));
  ini.SetValue("S", "K", "2");
  ASSERT_TRUE(ini.Write()) << ini.Error();
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(test::ReadFile(path), "[S]\r\nK=2\r\n");
  if (other == 0) GTEST_SKIP() << "the user has no second group to give the file";
}

TEST_F(IniFixture, HardLinkedFileIsRewrittenInPlace) {
  CIniEx ini = OpenWith("[S]\nK=1\n");
  const std::string second = folder + "/second-name.ini";
  ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ini.SetValue("S", "K", "22");
  ASSERT_TRUE(ini.Write()) << ini.Error();
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(test::ReadFile(second), "[S]\r\nK=22\r\n");
  // Shorter content than before leaves nothing of the old one behind.
  ini.SetValue("S", "K", "3");
  ASSERT_TRUE(ini.Write());
  EXPECT_EQ(test::ReadFile(second), "[S]\r\nK=3\r\n");
  EXPECT_EQ(Names(folder), (std::set<std::string>{"test.ini", "second-name.ini"}));
}

TEST_F(IniFixture, LeftoverTemporaryIsReplacedAndAPlantedLinkNeverFollowed) {
  const std::string victim = folder + "/victim";
  test::WriteFile(victim, "untouched");
  for (bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "planted link" : "leftover file");
    if (planted)
      ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    else
      test::WriteFile(path + ".tmp", std::string(100000, 'x'));  // a save killed half-way
    CIniEx ini = OpenWith("[S]\nK=1\n");
    ini.SetValue("S", "K", planted ? "3" : "2");
    ASSERT_TRUE(ini.Write()) << ini.Error();
    EXPECT_EQ(test::ReadFile(path), std::string("[S]\r\nK=") + (planted ? "3" : "2") + "\r\n");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"test.ini", "victim"}));
  }
  EXPECT_EQ(test::ReadFile(victim), "untouched");
}

TEST_F(IniFixture, NothingButARegularFileIsWritten) {
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", path.c_str()), 0);
  CIniEx ini;
  EXPECT_FALSE(ini.Open(path));
  ini.AdoptFile(path);  // the operator saves after the defaults were used
  ini.SetValue("S", "K", "1");
  EXPECT_FALSE(ini.Write());
  EXPECT_EQ(ini.Error(), "not a regular file (a FIFO)");
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Names(folder), (std::set<std::string>{"test.ini", "fifo"}));
}

TEST_F(IniFixture, ALineFeedInAValueIsRefusedAndNamed) {
  CIniEx ini = OpenWith("[S]\nK=old\n");
  ini.SetValue("S", "K", "new\n[S]\nINJECTED=1");
  ini.SetValue("S", "L", "fine\rcarriage return inside");
  EXPECT_EQ(ini.RefusedKeys(), std::vector<std::string>{"K"});
  EXPECT_EQ(ini.GetValue("S", "K", ""), "old");
  ASSERT_TRUE(ini.Write());
  CIniEx back;
  ASSERT_TRUE(back.Open(path));
  EXPECT_EQ(back.GetValue("S", "INJECTED", "absent"), "absent");
  EXPECT_EQ(back.GetValue("S", "L", ""), "fine\rcarriage return inside");
  ini.ClearRefusedKeys();
  EXPECT_TRUE(ini.RefusedKeys().empty());
}

// Runs fn in a child process that has dropped root for the user nobody; its result is the
// child's exit code (0: every check held). -1 when the child could not be made.
int AsNobody(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// The user may not write the file: a failed write, reported, and the file as it was. Root
// ignores write bits, so as root the saves run in a child that became the user nobody.
TEST_F(IniFixture, FilesTheUserMayNotWriteAreLeftAsTheyWere) {
  const std::string readOnly = folder + "/read-only.ini";
  const std::string othersFile = folder + "/others.ini";
  test::WriteFile(readOnly, "[S]\nK=1\n");
  test::WriteFile(othersFile, "[S]\nK=1\n");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(othersFile.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);  // a rename in the folder would succeed
  auto checks = [&]() -> int {
    CIniEx ini;
    if (!ini.Open(readOnly)) return 2;
    ini.SetValue("S", "K", "2");
    if (ini.Write()) return 3;
    if (ini.Error() != std::strerror(EACCES)) return 4;
    // A file of another owner that the user may write is written, its owner kept.
    CIniEx other;
    if (!other.Open(othersFile)) return 5;
    other.SetValue("S", "K", "2");
    if (!other.Write()) return 6;
    return 0;
  };
  struct stat ownerBefore;
  ASSERT_EQ(::stat(othersFile.c_str(), &ownerBefore), 0);
  if (geteuid() == 0) {
    const int result = AsNobody(checks);
    ASSERT_NE(result, 100) << "could not become the user nobody";
    EXPECT_EQ(result, 0);
    struct stat ownerAfter;
    ASSERT_EQ(::stat(othersFile.c_str(), &ownerAfter), 0);
    EXPECT_EQ(ownerAfter.st_uid, ownerBefore.st_uid);
    EXPECT_EQ(test::ReadFile(othersFile), "[S]\r\nK=2\r\n");
  } else {
    // The user's own read-only file (the other-owner case needs a second user).
    CIniEx ini;
    ASSERT_TRUE(ini.Open(readOnly));
    ini.SetValue("S", "K", "2");
    EXPECT_FALSE(ini.Write());
    EXPECT_EQ(ini.Error(), std::strerror(EACCES));
  }
  EXPECT_EQ(test::ReadFile(readOnly), "[S]\nK=1\n");
  struct stat st;
  ASSERT_EQ(::stat(readOnly.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(Names(folder), (std::set<std::string>{"read-only.ini", "others.ini"}));
}

// Each entry and header keeps its line. KORU.cfg's rules by default (every line an entry, an
// empty section dropped); a configuration written by hand asks for comments, a byte-order
// mark and its empty sections.
TEST(IniParse, LinesKeepTheirNumbersUnderEitherSyntax) {
  const std::string content = "\xEF\xBB\xBF[S]\r\n; c\r\n\r\n[E]\r\n[T]\r\nK=1\r\n  # c\r\nbare\r\n";
  auto shape = [](const std::vector<CIniEx::Section>& sections) {
    std::string out;
    for (const CIniEx::Section& s : sections) {
      out += "[" + s.name + "]@" + std::to_string(s.line);
      for (const CIniEx::Entry& e : s.entries)
        out += " " + e.key + (e.hasValue ? "=" + e.value : "") + "@" + std::to_string(e.line);
      out += "\n";
    }
    return out;
  };
  EXPECT_EQ(shape(CIniEx::Parse(content)), "[]@0 \xEF\xBB\xBF[S]@1 ; c@2\n[T]@5 K=1@6   # c@7 bare@8\n");
  EXPECT_EQ(shape(CIniEx::Parse(content, {.comments = true, .byteOrderMark = true, .emptySections = true})),
            "[S]@1\n[E]@4\n[T]@5 K=1@6 bare@8\n");
}

TEST(IniParse, HugeInputsStayLinear) {
  std::string content;
  for (int i = 0; i < 100000; ++i) content += "[S" + std::to_string(i) + "]\nK=V\n";
  content += std::string(1 << 20, 'x') + "\n";
  auto sections = CIniEx::Parse(content);
  EXPECT_EQ(sections.size(), 100000u);
  EXPECT_EQ(sections.back().entries.back().key.size(), size_t(1 << 20));
}

}  // namespace
}  // namespace koru
