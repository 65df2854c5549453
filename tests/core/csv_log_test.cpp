// The CSV log's file on its own: what may be opened, a write that finds no room (a file size
// limit on this process, which fails writes as a full disk does), the count of what was not
// logged, going on in the same file, and a file taken away while logging.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "csv_log.h"
#include "fakes.h"

namespace koru {
namespace {

struct Seen {
  CsvLog::Event event;
  std::string path, reason;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << int(s.event) << " " << s.path << " '" << s.reason << "'";
}

class CsvLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.onEvent = [this](CsvLog::Event e, const std::string& p, const Status& why) {
      seen.push_back({e, p, why.Reason()});
    };
  }
  void TearDown() override {
    Unlimit();
    log.Close();
    chmod(folder.c_str(), 0755);
    test::RemoveFolder(folder);
  }
  // Writes past `bytes` into any file fail with EFBIG, as a full disk fails them with ENOSPC.
  void LimitFilesTo(rlim_t bytes) {
    if (!limited) {
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
      oldXfsz = signal(SIGXFSZ, SIG_IGN);
      limited = true;
    }
    rlimit small = saved;
    small.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  void Unlimit() {
    if (!limited) return;
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldXfsz);
    limited = false;
  }
  void Put(const std::string& bytes) {
    log.WritePiece(bytes);
    log.Commit();
  }

  std::string folder = test::MakeTempFolder();
  std::string path = folder + "/KORU_03022026_09h05.csv";
  CsvLog log;
  std::vector<Seen> seen;
  rlimit saved{};
  bool limited = false;
  void (*oldXfsz)(int) = SIG_DFL;
};

TEST_F(CsvLogTest, OpenRefusesWhatIsNoPlainFileAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"Link", [&](const std::string& at) { ASSERT_EQ(symlink((folder + "/elsewhere").c_str(), at.c_str()), 0); },
       "it is a symbolic link"},
      {"Fifo", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }, "it is not a regular file"},
      {"Folder", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0755), 0); }, "is a directory"},
      {"NoFolder", [](const std::string&) {}, "no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = std::string(c.name) == "NoFolder" ? folder + "/gone/log.csv" : folder + "/" + c.name;
    c.plant(at);
    const Status opened = log.Open(at);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.Reason(), c.reason);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Path(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/elsewhere")) << "nothing created through the link";
  EXPECT_TRUE(seen.empty());
}

// No room: the file keeps its whole lines, what is not in it is counted line by line (the
// line cut short included, also its part written by an earlier commit), nothing is kept in
// memory, and the same file goes on after the resume line once room returns.
TEST_F(CsvLogTest, NoRoomSuspendsCountsAndResumesInTheSameFile) {
  test::WriteFile(path, "earlier\n");  // a file of the same minute is appended to
  ASSERT_TRUE(log.Open(path));
  Put("one\ntwo\n");
  Put("thr");  // a line in progress reaches the file
  LimitFilesTo(8 + 8 + 3 + 4);
  Put("ee\nfour\nfive\nsix");  // fails within "four"
  ASSERT_EQ(seen, (std::vector<Seen>{{CsvLog::Event::kSuspended, path, "file too large"}}));
  EXPECT_TRUE(log.IsOpen());
  EXPECT_TRUE(log.Suspended());
  EXPECT_EQ(test::ReadFile(path), "earlier\none\ntwo\nthree\n");
  EXPECT_EQ(log.LostLines(), 3u) << "four, five and six in progress";

  log.WritePiece(" and more");  // six goes on ...
  log.WriteComposed("seven", Colour{}, true);  // ... and ends with the break added to seven
  EXPECT_EQ(log.LostLines(), 3u);
  log.WritePiece(std::string(3 * CsvLog::kCommitAt, 'x'));  // counted, not kept
  log.Commit();
  EXPECT_EQ(log.LostLines(), 4u) << "the x's in progress";
  log.LineEndedOutside();  // a line the log does not take ends the x's
  EXPECT_EQ(log.LostLines(), 4u);
  Put("eight\n");
  EXPECT_EQ(log.LostLines(), 5u);

  // Still no room: the probe fails and leaves nothing in the file.
  EXPECT_EQ(log.Resume("resumed, 5 lines lost\n").Reason(), "file too large");
  EXPECT_TRUE(log.Suspended());
  EXPECT_EQ(test::ReadFile(path), "earlier\none\ntwo\nthree\n");

  Unlimit();
  EXPECT_TRUE(log.Resume("resumed, 5 lines lost\n"));
  EXPECT_FALSE(log.Suspended());
  EXPECT_EQ(log.LostLines(), 0u);
  Put("nine\n");
  log.Close();
  EXPECT_EQ(test::ReadFile(path), "earlier\none\ntwo\nthree\nresumed, 5 lines lost\nnine\n");
  EXPECT_EQ(seen.size(), 1u);
}

// A failure cut short within the first line of a commit, after a line in progress: the file
// loses that line's start too.
TEST_F(CsvLogTest, TheCutLineGoesWithItsStart) {
  ASSERT_TRUE(log.Open(path));
  Put("whole\nhal");
  LimitFilesTo(6 + 3 + 2);
  Put("f of it\nnext\n");
  EXPECT_EQ(test::ReadFile(path), "whole\n");
  EXPECT_EQ(log.LostLines(), 2u);
}

// Looked at once a second at most during a flood, at every commit here.
TEST_F(CsvLogTest, AFileRemovedWhileLoggingIsMadeAgain) {
  ASSERT_TRUE(log.Open(path));
  Put("before\n");
  ASSERT_EQ(unlink(path.c_str()), 0);
  log.removalCheckInterval = std::chrono::hours(1);
  Put("unseen\n");  // checked at the first commit, not since
  EXPECT_TRUE(seen.empty());
  log.removalCheckInterval = {};
  Put("after\n");
  EXPECT_EQ(seen, (std::vector<Seen>{{CsvLog::Event::kRecreated, path, ""}}));
  EXPECT_EQ(test::ReadFile(path), "after\n");
  EXPECT_EQ(log.Path(), path);
}

// Removed while there was no room (to make room): the resume goes into a new file, and the
// removed one's room is given back. A folder gone as well closes the log.
TEST_F(CsvLogTest, ResumeAfterTheFileWasRemoved) {
  ASSERT_TRUE(log.Open(path));
  Put("kept\n");
  LimitFilesTo(5);
  Put("lost\n");
  ASSERT_TRUE(log.Suspended());
  Unlimit();
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_TRUE(log.Resume("resumed\n"));
  EXPECT_EQ(test::ReadFile(path), "resumed\n");
  EXPECT_EQ(seen.back(), (Seen{CsvLog::Event::kRecreated, path, ""}));

  LimitFilesTo(8);
  Put("lost again\n");
  ASSERT_TRUE(log.Suspended());
  Unlimit();
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  EXPECT_FALSE(log.Resume("resumed\n"));
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(seen.back(), (Seen{CsvLog::Event::kClosed, path, "no such file or directory"}));
}

// A failure that room will not mend (here the descriptor taken away under the log) closes it.
TEST_F(CsvLogTest, OtherFailuresClose) {
  ASSERT_TRUE(log.Open(path));
  Put("first\n");
  int fd = -1;
  for (int candidate = 3; candidate < 1024 && fd < 0; ++candidate) {
    char link[PATH_MAX] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(candidate);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    if (n > 0 && std::string(link, size_t(n)) == path) fd = candidate;
  }
  ASSERT_GE(fd, 0) << "the log's descriptor is not listed in /proc/self/fd";
  ASSERT_EQ(close(fd), 0);
  Put("second\n");
  EXPECT_EQ(seen, (std::vector<Seen>{{CsvLog::Event::kClosed, path, "bad file descriptor"}}));
  EXPECT_FALSE(log.IsOpen());
  log.WritePiece("third\n");  // nothing more, and no failure
  log.Commit();
  EXPECT_EQ(test::ReadFile(path), "first\n");
}

}  // namespace
}  // namespace koru
