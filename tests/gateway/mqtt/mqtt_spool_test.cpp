// The disk spool, on real files.
#include <dirent.h>

#include "mqtt_spool.h"
#include "mqtt_test_support.h"

namespace koru::test {
namespace {

std::vector<std::string> FilesIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
}

std::string PayloadOf(MqttSpool& spool, uint64_t id) {
  std::string p, error;
  const MqttSpool::Pending* pending = spool.Find(id);
  if (!pending || !spool.ReadPayload(*pending, p, error)) return "<missing " + error + ">";
  return p;
}

TEST(MqttSpool, KeepsWhatIsNotDoneAcrossReopen) {
  TempDir dir;
  const std::string folder = dir / "spool";
  std::vector<uint64_t> ids;
  {
    MqttSpool s;
    std::string error;
    ASSERT_TRUE(s.Open(folder, {}, nullptr, error)) << error;
    for (int i = 0; i < 10; ++i) {
      std::string payload = "payload " + std::to_string(i) + std::string(size_t(i) * 100, char('a' + i));
      payload += '\0';
      ids.push_back(s.Append("koru/s/r" + std::to_string(i % 3) + "/reading", "r" + std::to_string(i % 3), uint32_t(i + 1), false,
                             payload, error));
      ASSERT_NE(ids.back(), 0u) << error;
    }
    // Acknowledged out of order.
    for (int i : {1, 4, 2}) s.Done(ids[size_t(i)]);
    EXPECT_EQ(s.Messages(), 7u);
  }
  MqttSpool s;
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(s.Open(folder, {}, nullptr, error, &notes)) << error;
  EXPECT_TRUE(notes.empty());
  ASSERT_EQ(s.Messages(), 7u);
  std::vector<uint64_t> order;
  for (MqttSpool::Pending* p; (p = s.NextToHand());) {
    order.push_back(p->id);
    const size_t i = size_t(std::find(ids.begin(), ids.end(), p->id) - ids.begin());
    ASSERT_LT(i, ids.size());
    EXPECT_EQ(p->reader, "r" + std::to_string(i % 3));
    EXPECT_EQ(p->readings, i + 1);
    std::string expected = "payload " + std::to_string(i) + std::string(i * 100, char('a' + i));
    expected += '\0';
    EXPECT_EQ(PayloadOf(s, p->id), expected);
    s.MarkHanded(p->id);
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{ids[0], ids[3], ids[5], ids[6], ids[7], ids[8], ids[9]}));
  // New ids follow the old ones.
  EXPECT_GT(s.Append("t", "r", 1, false, "x", error), ids.back());
}

TEST(MqttSpool, CutsARecordLeftUnfinished) {
  TempDir dir;
  const std::string folder = dir / "spool";
  std::string error;
  {
    MqttSpool s;
    ASSERT_TRUE(s.Open(folder, {}, nullptr, error));
    for (int i = 0; i < 3; ++i) ASSERT_NE(s.Append("t", "r", 1, false, "message " + std::to_string(i), error), 0u);
  }
  const auto segs = FilesIn(folder, ".seg");
  ASSERT_EQ(segs.size(), 1u);
  const std::string seg = folder + "/" + segs[0];
  const std::string whole = ReadText(seg);
  // Cut within the last record, then garble a byte of what is left of it.
  for (size_t cut : {size_t(5), size_t(20)}) {
    std::string text = whole.substr(0, whole.size() - cut);
    WriteText(seg, text);
    MqttSpool s;
    std::vector<std::string> notes;
    ASSERT_TRUE(s.Open(folder, {}, nullptr, error, &notes)) << error;
    ASSERT_EQ(s.Messages(), 2u);
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(PayloadOf(s, s.NextToHand()->id), "message 0");
    s.Close();
    EXPECT_LT(ReadText(seg).size(), text.size());  // the tail is gone from the file
    WriteText(seg, whole);
  }
  std::string text = whole;
  text[text.size() - 3] ^= 0x55;
  WriteText(seg, text);
  MqttSpool s;
  ASSERT_TRUE(s.Open(folder, {}, nullptr, error));
  EXPECT_EQ(s.Messages(), 2u);
}

// One message at a time, or groups written together as the output writes a round's batches
// (a group larger than the bound itself included).
TEST(MqttSpool, BoundsDropTheOldestNotHanded) {
  struct Case {
    size_t messages;
    uint64_t bytes;
    int appends;
    size_t handed;
    size_t group;
  } cases[] = {{10, 1 << 30, 25, 0, 1},       {10, 1 << 30, 25, 3, 1},  {100000, 64 * 1024, 400, 0, 1},
               {100000, 64 * 1024, 400, 5, 1}, {10, 1 << 30, 25, 0, 7},  {10, 1 << 30, 25, 3, 13},
               {100000, 64 * 1024, 400, 0, 9}, {100000, 64 * 1024, 400, 5, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bound " << c.messages << " messages, " << c.bytes << " bytes, group " << c.group);
    TempDir dir;
    MqttSpool s;
    std::string error;
    std::vector<uint64_t> dropped;
    ASSERT_TRUE(s.Open(dir / "spool", {c.messages, c.bytes}, [&](const MqttSpool::Pending& p) { dropped.push_back(p.id); },
                       error));
    std::vector<uint64_t> ids;
    const std::string payload(500, 'p');
    while (ids.size() < size_t(c.appends)) {
      const size_t want = std::min(c.group, size_t(c.appends) - ids.size());
      const std::vector<MqttSpool::Item> items(want, {"koru/s/r/reading", "r", 2, false, payload});
      for (size_t done = 0; done < want;) {
        const size_t n = s.AppendSome(items.data() + done, want - done, error);
        ASSERT_GT(n, 0u) << error;
        for (size_t k = 0; k < n; ++k) {
          ids.push_back(ids.empty() ? 1 : ids.back() + 1);
          ASSERT_NE(s.Find(ids.back()), nullptr);  // ids follow each other
          if (ids.size() <= c.handed) s.MarkHanded(ids.back());
        }
        done += n;
        EXPECT_LE(s.Messages(), std::max(c.messages, c.handed));
        EXPECT_LE(s.Bytes(), c.bytes);
      }
    }
    // What is left: the handed ones, then the newest, with no hole.
    std::vector<uint64_t> left;
    for (uint64_t id : ids)
      if (s.Find(id)) left.push_back(id);
    ASSERT_EQ(left.size(), s.Messages());
    EXPECT_EQ(left.size() + dropped.size(), ids.size());
    for (size_t i = 0; i < c.handed; ++i) EXPECT_EQ(left[i], ids[i]);
    for (size_t i = c.handed; i < left.size(); ++i) EXPECT_EQ(left[i], ids[ids.size() - (left.size() - i)]);
    for (size_t i = 0; i < dropped.size(); ++i) EXPECT_EQ(dropped[i], ids[c.handed + i]);
    // Dropped stays dropped after a restart.
    s.Close();
    MqttSpool again;
    ASSERT_TRUE(again.Open(dir / "spool", {c.messages, c.bytes}, nullptr, error));
    EXPECT_EQ(again.Messages(), left.size());
  }
}

TEST(MqttSpool, SegmentsDeletedOnceAllDone) {
  TempDir dir;
  const std::string folder = dir / "spool";
  MqttSpool s;
  std::string error;
  // 1 MiB bound: 64 KiB segments.
  ASSERT_TRUE(s.Open(folder, {100000, 1 << 20}, nullptr, error));
  std::vector<uint64_t> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(s.Append("t", "r", 1, false, std::string(4000, 'x'), error));
  const size_t segments = FilesIn(folder, ".seg").size();
  EXPECT_GE(segments, 5u);
  EXPECT_EQ(segments, s.SegmentCount());
  for (size_t i = 0; i < 60; ++i) s.Done(ids[i]);
  EXPECT_LT(FilesIn(folder, ".seg").size(), segments);
  for (size_t i = 60; i < 100; ++i) s.Done(ids[i]);
  EXPECT_LE(FilesIn(folder, ".seg").size(), 1u);  // at most the one being written
  s.Close();
  MqttSpool again;
  ASSERT_TRUE(again.Open(folder, {}, nullptr, error));
  EXPECT_EQ(again.Messages(), 0u);
  EXPECT_EQ(FilesIn(folder, ".seg").size(), 0u);
  EXPECT_EQ(FilesIn(folder, ".done").size(), 0u);
}

// Payloads come back whole whether the spool still holds a copy in memory or reads them from
// the disk (past its copies, or after MarkHanded and UnhandAll, or after a reopen); the
// acknowledgements noted since the last flush reach the disk on Close.
TEST(MqttSpool, PayloadsComeBackFromMemoryAndDisk) {
  TempDir dir;
  const std::string folder = dir / "spool";
  auto payloadOf = [](int i) { return std::string(size_t(1) << 20, char('a' + i)) + std::to_string(i); };
  std::vector<uint64_t> ids;
  {
    MqttSpool s;
    std::string error;
    ASSERT_TRUE(s.Open(folder, {1000, uint64_t(64) << 20}, nullptr, error)) << error;
    for (int i = 0; i < 12; ++i) ids.push_back(s.Append("t", "r", 1, false, payloadOf(i), error));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(PayloadOf(s, ids[size_t(i)]), payloadOf(i)) << i;
    for (int i = 0; i < 3; ++i) s.MarkHanded(ids[size_t(i)]);
    s.UnhandAll();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PayloadOf(s, ids[size_t(i)]), payloadOf(i)) << i;
    for (int i = 0; i < 12; i += 2) s.Done(ids[size_t(i)]);
  }
  MqttSpool s;
  std::string error;
  ASSERT_TRUE(s.Open(folder, {1000, uint64_t(64) << 20}, nullptr, error)) << error;
  ASSERT_EQ(s.Messages(), 6u);
  for (int i = 1; i < 12; i += 2) EXPECT_EQ(PayloadOf(s, ids[size_t(i)]), payloadOf(i)) << i;
}

}  // namespace
}  // namespace koru::test
