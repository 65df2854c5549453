// The daily log: one file per local day, a line begun before midnight ended in its own day's
// file, and the files of days past the kept number deleted, no other file touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "daily_log.h"
#include "fakes.h"

namespace koru::gateway {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class DailyLogTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test::MakeTempFolder(); }
  void TearDown() override { test::RemoveFolder(folder_); }
  // A clock that reads `localTime` now.
  static GatewayClock ClockAt(const std::string& localTime) {
    const auto offset = GatewayClock::OffsetToShow(localTime);
    EXPECT_TRUE(offset.has_value());
    return GatewayClock(offset.value_or(0));
  }
  std::string folder_;
};

TEST_F(DailyLogTest, MidnightEndsTheLineInProgressInTheOldFileAndBeginsANewFile) {
  GatewayClock clock = ClockAt("2031-03-09 23:59:58");
  DailyLog log(folder_, "dock-1", clock);
  ASSERT_TRUE(log.Open().Ok());
  EXPECT_EQ(log.Path(), folder_ + "/dock-1_2031-03-09.csv");
  log.WritePiece("line 1\nline 2\npart");
  log.Commit();
  clock.Shift(3000);  // 00:00:01 of the next day
  log.WritePiece("ial\nline 3\n");
  log.Commit();
  log.WritePiece("line 4\n");
  log.Commit();
  EXPECT_EQ(log.Rollovers(), 1u);
  EXPECT_EQ(log.Path(), folder_ + "/dock-1_2031-03-10.csv");
  log.Close();
  EXPECT_EQ(test::ReadFile(folder_ + "/dock-1_2031-03-09.csv"), "line 1\nline 2\npartial\n");
  EXPECT_EQ(test::ReadFile(folder_ + "/dock-1_2031-03-10.csv"), "line 3\nline 4\n");
}

TEST_F(DailyLogTest, ALineStillGoingOnAfterMidnightStaysInTheOldDayUntilItEnds) {
  GatewayClock clock = ClockAt("2031-12-31 23:59:59");
  DailyLog log(folder_, "r", clock);
  ASSERT_TRUE(log.Open().Ok());
  log.WritePiece("a very long");
  clock.Shift(2000);  // into the next year
  log.WritePiece(" line");
  log.WritePiece(" indeed\nnext\n");
  log.Close();
  EXPECT_EQ(test::ReadFile(folder_ + "/r_2031-12-31.csv"), "a very long line indeed\n");
  EXPECT_EQ(test::ReadFile(folder_ + "/r_2032-01-01.csv"), "next\n");
}

TEST_F(DailyLogTest, AnExistingFileOfTheDayIsAppendedTo) {
  test::WriteFile(folder_ + "/r_2031-03-09.csv", "before restart\n");
  GatewayClock clock = ClockAt("2031-03-09 12:00:00");
  DailyLog log(folder_, "r", clock);
  ASSERT_TRUE(log.Open().Ok());
  log.WritePiece("after restart\n");
  log.Close();
  EXPECT_EQ(test::ReadFile(folder_ + "/r_2031-03-09.csv"), "before restart\nafter restart\n");
}

TEST_F(DailyLogTest, PruneDeletesOnlyThisReadersDaysBeforeTheKeptOnes) {
  GatewayClock clock = ClockAt("2031-03-01 08:00:00");
  struct File {
    const char* name;
    bool kept;
  };
  const File files[] = {
      {"dock_2031-02-27.csv", true},    // kept: 1 March, 28 and 27 February are the last 3 days
      {"dock_2031-02-28.csv", true},
      {"dock_2031-02-26.csv", false},
      {"dock_2030-12-31.csv", false},
      {"dock-2_2020-01-01.csv", true},  // another reader
      {"dock_1_2020-01-01.csv", true},  // another reader whose name begins like this one's
      {"dock_2020-01-01.csv.bak", true},
      {"dock_notes.csv", true},
      {"dock_2020-13-01.csv", true},    // not a date
  };
  for (const File& f : files) test::WriteFile(folder_ + "/" + f.name, "x\n");
  DailyLog log(folder_, "dock", clock);
  ASSERT_TRUE(log.Open().Ok());
  EXPECT_EQ(log.Prune(3), 2);
  for (const File& f : files) EXPECT_EQ(Exists(folder_ + "/" + f.name), f.kept) << f.name;
  EXPECT_TRUE(Exists(log.Path()));
  EXPECT_EQ(log.Prune(1), 2);  // today's only
  EXPECT_TRUE(Exists(log.Path()));
}

TEST_F(DailyLogTest, LinesComposedWhileNoFileCouldBeOpenedAreCounted) {
  GatewayClock clock = ClockAt("2031-03-09 10:00:00");
  DailyLog log(folder_ + "/missing", "r", clock);
  EXPECT_FALSE(log.Open().Ok());
  log.WritePiece("one\ntwo\nthr");
  EXPECT_EQ(log.LinesNotOpen(), 2u);
}

TEST(DayNumbers, CountFromTheEpochAcrossLeapYears) {
  EXPECT_EQ(DayNumber(1970, 1, 1), 0);
  EXPECT_EQ(DayNumber(2000, 3, 1) - DayNumber(2000, 2, 28), 2);  // 2000 was a leap year
  EXPECT_EQ(DayNumber(2100, 3, 1) - DayNumber(2100, 2, 28), 1);  // 2100 will not be
  EXPECT_EQ(DayNumber(2024, 1, 1) - DayNumber(2023, 1, 1), 365);
}

}  // namespace
}  // namespace koru::gateway
