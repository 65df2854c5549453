#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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
    EXPECT_EQ(ini.Open(path), 1);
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
  EXPECT_EQ(ini.Open(folder + "/absent.ini"), 0);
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
