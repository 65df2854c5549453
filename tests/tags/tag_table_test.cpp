#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "comma_locale.h"
#include "tag_table.h"

namespace koru::tags {
namespace {

TagReading Orbx(std::string_view id, int level = 40, int reader = 1) {
  TagReading r;
  r.kind = TagKind::kOrbx;
  r.id = id;
  r.idNumber = uint32_t(std::stoul(std::string(id), nullptr, 16));
  r.level = level;
  r.reader = reader;
  r.timeOfDay = "08:00:00";
  return r;
}

class Table : public ::testing::Test {
 protected:
  Millis now = 1'000'000;
  TagTable table{[this] { return now; }, 4};

  const TagView* ViewOf(const std::vector<TagView>& views, std::string_view id) {
    for (const TagView& v : views)
      if (v.row->id == id) return &v;
    return nullptr;
  }
};

TEST_F(Table, OneRowPerTagWithCountsAndTheLastReading) {
  table.Add(Orbx("05FF", 10));
  now += 300;
  table.Add(Orbx("05ff", 20, 2));  // the digits' case does not make another tag
  table.Add(Orbx("1234", 30));
  TagReading kvr = Orbx("05FF");  // the same digits of another kind are another tag
  kvr.kind = TagKind::kKvr;
  table.Add(kvr);

  ASSERT_EQ(table.Size(), 3u);
  const TagRow* row = table.Find(TagKind::kOrbx, "05FF");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->count, 2u);
  EXPECT_EQ(row->level, 20);
  EXPECT_EQ(row->reader, 2);
  EXPECT_EQ(row->id, "05FF");  // as first printed
  EXPECT_EQ(row->firstSeen, 1'000'000);
  EXPECT_EQ(row->lastSeen, 1'000'300);
  EXPECT_EQ(table.Readings(), 4u);

  // Rows come in order of first sight.
  const auto views = table.View();
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].row->id, "05FF");
  EXPECT_EQ(views[1].row->id, "1234");
  EXPECT_EQ(views[2].row->kind, TagKind::kKvr);
}

TEST_F(Table, DetectionsOfTheLastMinute) {
  // 3 detections a second for 90 seconds: the last minute holds 180 of them.
  for (int i = 0; i < 270; ++i) {
    table.Add(Orbx("0001"));
    now += 333;
  }
  const TagRow& row = *table.Find(TagKind::kOrbx, "0001");
  EXPECT_EQ(row.count, 270u);
  const uint32_t perMinute = TagTable::PerMinute(row, now);
  EXPECT_GE(perMinute, 179u);
  EXPECT_LE(perMinute, 181u);
  // Quiet for 30 s: half of them are left; after a minute none.
  EXPECT_NEAR(double(TagTable::PerMinute(row, now + 30'000)), 90.0, 3.0);
  EXPECT_EQ(TagTable::PerMinute(row, now + 61'000), 0u);
  // A detection after a long silence counts alone.
  now += 120'000;
  table.Add(Orbx("0001"));
  EXPECT_EQ(TagTable::PerMinute(*table.Find(TagKind::kOrbx, "0001"), now), 1u);
}

TEST_F(Table, GoneAfterTheSetTimeAndBackWhenSeenAgain) {
  table.Add(Orbx("0001"));
  now += 10'000;
  EXPECT_FALSE(table.View()[0].gone);  // exactly the set time: still here
  now += 1;
  EXPECT_TRUE(table.View()[0].gone);
  EXPECT_EQ(table.Size(), 1u);  // the row stays until cleared

  table.SetGoneAfter(30'000);
  EXPECT_FALSE(table.View()[0].gone);
  now += 30'000;
  EXPECT_TRUE(table.View()[0].gone);
  table.Add(Orbx("0001"));
  EXPECT_FALSE(table.View()[0].gone);

  table.Clear();
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_TRUE(table.View().empty());
}

TEST_F(Table, BoundedDroppingTheOldestGoneTagFirst) {
  // Capacity 4: A, B, C, D; then B and D are seen again, A and C go.
  for (const char* id : {"000A", "000B", "000C", "000D"}) {
    table.Add(Orbx(id));
    now += 1000;
  }
  now += 20'000;
  table.Add(Orbx("000D"));
  table.Add(Orbx("000B"));
  table.Add(Orbx("000E"));  // full: A, the oldest gone tag, makes room
  EXPECT_EQ(table.Size(), 4u);
  EXPECT_EQ(table.Find(TagKind::kOrbx, "000A"), nullptr);
  EXPECT_NE(table.Find(TagKind::kOrbx, "000C"), nullptr);
  table.Add(Orbx("000F"));  // then C
  EXPECT_EQ(table.Find(TagKind::kOrbx, "000C"), nullptr);
  table.Add(Orbx("0010"));  // none gone: the least recently seen (D)
  EXPECT_EQ(table.Find(TagKind::kOrbx, "000D"), nullptr);
  EXPECT_NE(table.Find(TagKind::kOrbx, "000B"), nullptr);
  EXPECT_EQ(table.Dropped(), 3u);
  EXPECT_EQ(table.View().size(), 4u);
}

TEST(TagTableFlood, ManyNewTagsKeepTheSizeBounded) {
  Millis now = 0;
  TagTable table([&now] { return now; }, 1000);
  char id[8];
  for (uint32_t i = 0; i < 100'000; ++i) {
    std::snprintf(id, sizeof id, "%06X", i);
    TagReading r = Orbx(id);
    table.Add(r);
    now += 1;
  }
  EXPECT_EQ(table.Size(), 1000u);
  EXPECT_EQ(table.Dropped(), 99'000u);
  EXPECT_NE(table.Find(TagKind::kOrbx, "01869F"), nullptr);  // the newest stay
  EXPECT_EQ(table.Find(TagKind::kOrbx, "000000"), nullptr);
}

TEST_F(Table, FilterMatchesIdentifierDecimalKindStateAndReader) {
  table.Add(Orbx("05FF", 10, 7));  // decimal 1535
  table.Add(Orbx("ABCD", 10, 2));
  TagReading wq;
  wq.kind = TagKind::kWq;
  wq.id = "00001";
  wq.idNumber = 1;
  wq.reader = 3;
  wq.value = 0;
  wq.state = tag_state::kLowBattery;
  table.Add(wq);

  struct {
    const char* filter;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"05FF", "ABCD", "00001"}}, {"5ff", {"05FF"}},    {"1535", {"05FF"}},
      {"wq", {"00001"}},               {"battery", {"00001"}}, {"7", {"05FF"}},
      {"orbx", {"05FF", "ABCD"}},      {"zz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<std::string> ids;
    for (const TagView& v : table.View(c.filter)) ids.push_back(v.row->id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(Table, HistoryKeepsOneSampleASlotWithinTheWindow) {
  TagReading t;
  t.kind = TagKind::kTemperature;
  t.id = "123";
  t.level = 10;
  // 10 readings a second for 6 minutes; the window is 5.
  for (int i = 0; i < 3600; ++i) {
    t.value = i;
    table.Add(t);
    now += 100;
  }
  const TagRow& row = *table.Find(TagKind::kTemperature, "123");
  ASSERT_FALSE(row.history.empty());
  EXPECT_LE(row.history.size(), size_t(TagTable::kDefaultHistory / TagTable::kHistorySlot) + 1);
  EXPECT_GE(row.history.front().time, now - 100 - TagTable::kDefaultHistory);
  EXPECT_EQ(row.history.back().value, 3599.0f);  // the latest of its slot
  for (size_t i = 1; i < row.history.size(); ++i)
    EXPECT_GT(row.history[i].time / TagTable::kHistorySlot, row.history[i - 1].time / TagTable::kHistorySlot);

  // A temperature out of range has no value and adds no sample.
  const size_t before = row.history.size();
  t.value = std::nan("");
  now += 1000;
  table.Add(t);
  EXPECT_EQ(row.history.size(), before);
  EXPECT_EQ(ValueText(row), "out of range");
}

TEST_F(Table, ExportAsCsv) {
  table.Add(Orbx("05FF", 10, 18));
  TagReading k;
  k.kind = TagKind::kKvr;
  k.id = "ABCDEF";
  k.idNumber = 0xABCDEF;
  k.reader = 1;
  k.level = 1;
  k.detail = 1;
  k.state = tag_state::kEntry;
  k.timeOfDay = "08:00:01";
  table.Add(k);
  TagReading t;
  t.kind = TagKind::kTemperature;
  t.id = "1,2";  // quoted where a field holds a comma
  t.reader = 1;
  t.level = 10;
  t.value = 25.0625;
  t.timeOfDay = "08:00:02";
  now += 5000;
  table.Add(t);
  now += 6000;  // the first two are gone

  EXPECT_EQ(CsvText(table.View()),
            "Kind,ID,Decimal,Reader,Level,Value,Unit,State,Count,PerMinute,FirstSeen,LastSeen,Gone\n"
            "ORBX,05FF,1535,18,10,,,,1,1,08:00:00,08:00:00,yes\n"
            "KVR,ABCDEF,11259375,1,1,,,Contextual Stack Entry,1,1,08:00:01,08:00:01,yes\n"
            "TEMPERATURE,\"1,2\",0,1,10,25.0625,\xB0" "C,,1,1,08:00:02,08:00:02,no\n");
  // Untimed (a capture): no rate and no gone state.
  EXPECT_EQ(CsvText(table.View("05FF"), false),
            "Kind,ID,Decimal,Reader,Level,Value,Unit,State,Count,PerMinute,FirstSeen,LastSeen,Gone\n"
            "ORBX,05FF,1535,18,10,,,,1,,08:00:00,08:00:00,\n");
}

TEST_F(Table, HistoryBreaksWhereTheTagGaveNoValueForLongerThanTheGoneTime) {
  // Level 100 every 300 ms for 5 s, absent, then level 140 for 5 s.
  struct {
    const char* name;
    Millis absence;
    size_t pieces;
  } cases[] = {
      {"a short pause", 3'000, 1},
      {"exactly the gone time", 10'000, 1},  // not gone yet: the line goes on
      {"gone", 20'000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table.Clear();
    for (Millis t = 0; t <= 5'000; t += 300, now += 300) table.Add(Orbx("0001", 100));
    now += c.absence - 300;
    for (Millis t = 0; t <= 5'000; t += 300, now += 300) table.Add(Orbx("0001", 140));
    const auto pieces = SplitAtGaps(table.Find(TagKind::kOrbx, "0001")->history, table.GoneAfter());
    ASSERT_EQ(pieces.size(), c.pieces);
    if (c.pieces == 2) {
      // Each piece holds one level only: no sample joins the two sides of the absence.
      for (const Sample& s : pieces[0]) EXPECT_EQ(s.value, 100.0f);
      for (const Sample& s : pieces[1]) EXPECT_EQ(s.value, 140.0f);
    }
  }
}

TEST_F(Table, TheGapIsMeasuredToTheFirstReadingOfTheSlot) {
  // Absent 10.2 s, then read twice within one half-second slot: the sample of that slot holds
  // the later reading, but the absence ended with the first.
  table.Add(Orbx("0001", 100));  // at 1'000'000, the start of a slot
  now += 10'200;
  table.Add(Orbx("0001", 110));
  now += 250;
  table.Add(Orbx("0001", 120));
  const auto& h = table.Find(TagKind::kOrbx, "0001")->history;
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].value, 120.0f);
  EXPECT_EQ(h[1].gapBefore, 10'200);
  EXPECT_EQ(SplitAtGaps(h, 10'200).size(), 1u);
  EXPECT_EQ(SplitAtGaps(h, 10'199).size(), 2u);
  EXPECT_TRUE(SplitAtGaps({}, 10'000).empty());
}

TEST(TagTexts, ExactValueIsTheShortestTextThatReadsBack) {
  struct {
    double value;
    const char* text;
  } cases[] = {
      {12, "12"},
      {21.25, "21.25"},
      {12.4375, "12.4375"},
      {-0.0625, "-0.0625"},
      {0, "0"},
      {1023, "1023"},
      {1336934.375, "1336934.375"},
      {double(55.7322f), "55.732200622558594"},  // a single-precision reading, whole
      {0.1, "0.1"},
      {std::nan(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = ExactValueText(c.value);
    EXPECT_EQ(text, c.text);
    if (!text.empty()) {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value);
    }
  }
}

// The panel's texts and the export under a comma locale: the C form all the same.
class TagTextsCommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::UseEnvironmentCommaLocale();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(TagTextsCommaLocale, ValueTextsAndExportKeepTheDot) {
  Millis now = 0;
  TagTable table([&now] { return now; });
  TagReading t;
  t.kind = TagKind::kTemperature;
  t.id = "123";
  t.idNumber = 0x123;
  t.reader = 1;
  t.level = 10;
  t.timeOfDay = "08:00:00";
  struct {
    double value;
    const char* shown;
    const char* row;
  } cases[] = {
      {12, "12.00 \xB0" "C", "TEMPERATURE,123,291,1,10,12,\xB0" "C,,"},
      {21.25, "21.25 \xB0" "C", "TEMPERATURE,123,291,1,10,21.25,\xB0" "C,,"},
      {12.4375, "12.44 \xB0" "C", "TEMPERATURE,123,291,1,10,12.4375,\xB0" "C,,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    t.value = c.value;
    table.Add(t);
    EXPECT_EQ(ValueText(*table.Find(TagKind::kTemperature, "123")), c.shown);
    const std::string csv = CsvText(table.View());
    EXPECT_EQ(csv.substr(csv.find('\n') + 1).rfind(c.row, 0), 0u) << csv;
  }
  TagRow lux;
  lux.kind = TagKind::kLux;
  lux.value = 120.754723;
  EXPECT_EQ(ValueText(lux), "120.754723 lux");
}

TEST(TagTexts, ValueAndStateByKind) {
  TagRow row;
  struct {
    TagKind kind;
    double value;
    uint32_t detail, state;
    const char* valueText;
    const char* stateText;
  } cases[] = {
      {TagKind::kOrbx, std::nan(""), 0, 0, "", ""},
      {TagKind::kKvr, std::nan(""), 2, 0, "", "parking Exit"},
      {TagKind::kKvr, std::nan(""), 3, 1, "", "Unknown Type Of Frame"},
      {TagKind::kHumidity, 55.7322, 0, 0, "55.7322 %RH", ""},
      {TagKind::kTemperature, -0.0625, 0, 0, "-0.06 \xB0" "C", ""},
      {TagKind::kLux, 120.754723, 0, 0, "120.754723 lux", ""},
      {TagKind::kTiv, 31, 1507, 0, "RSSI BF 31, ID BF 1507", ""},
      {TagKind::kRux, 1023, 0, tag_state::kInfoFlag, "COMPTEUR 1023", "Info Flag"},
      {TagKind::kWq, 1, 0, tag_state::kLowBattery, "switch on", "Low Battery"},
      {TagKind::kZolt, std::nan(""), 0, tag_state::kLowBattery | tag_state::kManDownAlarm, "",
       "Low Battery, ManDown Alarm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TagKindName(c.kind)) + " " + c.valueText);
    row.kind = c.kind;
    row.value = c.value;
    row.detail = c.detail;
    row.state = c.state;
    EXPECT_EQ(ValueText(row), c.valueText);
    EXPECT_EQ(StateText(row), c.stateText);
  }
}

TEST(TagReadingMainValue, SensorValueElseLevel) {
  TagReading r;
  r.level = 42;
  EXPECT_EQ(MainValue(r), 42.0);  // ORBX: the level
  r.kind = TagKind::kLux;
  r.value = 12.5;
  EXPECT_EQ(MainValue(r), 12.5);
  r.kind = TagKind::kTemperature;
  r.value = std::nan("");
  EXPECT_TRUE(std::isnan(MainValue(r)));  // out of range: nothing, not the level
  r.kind = TagKind::kZolt;
  r.level = -1;
  EXPECT_TRUE(std::isnan(MainValue(r)));
}

}  // namespace
}  // namespace koru::tags
