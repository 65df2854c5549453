// The disk spool, on real files.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include "mqtt_output.h"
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
  std::string p;
  const MqttSpool::Pending* pending = spool.Find(id);
  if (!pending) return "<missing>";
  if (const Status read = spool.ReadPayload(*pending, p); !read) return "<missing " + read.Reason() + ">";
  return p;
}

// Appends one message: its id, or 0 with the failure added to the test.
uint64_t Add(MqttSpool& s, std::string_view topic, std::string_view reader, uint32_t readings,
             std::string_view payload) {
  uint64_t id = 0;
  EXPECT_TRUE(Took(s.Append(topic, reader, readings, false, payload, &id)));
  return id;
}

TEST(MqttSpool, KeepsWhatIsNotDoneAcrossReopen) {
  TempDir dir;
  const std::string folder = dir / "spool";
  std::vector<uint64_t> ids;
  {
    MqttSpool s;
    ASSERT_TRUE(Took(s.Open(folder, {}, nullptr)));
    for (int i = 0; i < 10; ++i) {
      std::string payload = "payload " + std::to_string(i) + std::string(size_t(i) * 100, char('a' + i));
      payload += '\0';
      ids.push_back(Add(s, "koru/s/r" + std::to_string(i % 3) + "/reading", "r" + std::to_string(i % 3),
                        uint32_t(i + 1), payload));
      ASSERT_NE(ids.back(), 0u);
    }
    // Acknowledged out of order.
    for (int i : {1, 4, 2}) s.Done(ids[size_t(i)]);
    EXPECT_EQ(s.Messages(), 7u);
  }
  MqttSpool s;
  std::vector<std::string> notes;
  ASSERT_TRUE(Took(s.Open(folder, {}, nullptr, &notes)));
  EXPECT_TRUE(notes.empty());
  ASSERT_EQ(s.Messages(), 7u);
  std::vector<uint64_t> order;
  for (MqttSpool::Pending* p; (p = s.NextToHand());) {
    order.push_back(p->id);
    const size_t i = size_t(std::find(ids.begin(), ids.end(), p->id) - ids.begin());
    ASSERT_LT(i, ids.size());
    EXPECT_EQ(p->Reader(), "r" + std::to_string(i % 3));
    EXPECT_EQ(p->readings, i + 1);
    std::string expected = "payload " + std::to_string(i) + std::string(i * 100, char('a' + i));
    expected += '\0';
    EXPECT_EQ(PayloadOf(s, p->id), expected);
    s.MarkHanded(p->id);
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{ids[0], ids[3], ids[5], ids[6], ids[7], ids[8], ids[9]}));
  // New ids follow the old ones.
  EXPECT_GT(Add(s, "t", "r", 1, "x"), ids.back());
}

TEST(MqttSpool, CutsARecordLeftUnfinished) {
  TempDir dir;
  const std::string folder = dir / "spool";
  {
    MqttSpool s;
    ASSERT_TRUE(Took(s.Open(folder, {}, nullptr)));
    for (int i = 0; i < 3; ++i) ASSERT_NE(Add(s, "t", "r", 1, "message " + std::to_string(i)), 0u);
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
    ASSERT_TRUE(Took(s.Open(folder, {}, nullptr, &notes)));
    ASSERT_EQ(s.Messages(), 2u);
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.front().find("bytes after the last whole record cut off"), std::string::npos) << notes.front();
    EXPECT_EQ(PayloadOf(s, s.NextToHand()->id), "message 0");
    s.Close();
    EXPECT_LT(ReadText(seg).size(), text.size());  // the tail is gone from the file
    WriteText(seg, whole);
  }
  std::string text = whole;
  text[text.size() - 3] ^= 0x55;
  WriteText(seg, text);
  MqttSpool s;
  ASSERT_TRUE(Took(s.Open(folder, {}, nullptr)));
  EXPECT_EQ(s.Messages(), 2u);
}

// A spool as a run leaves it: several segments of records of one size, so that a test knows
// where each lies; every seventh message acknowledged. `killed`: the run ends with SIGKILL
// rather than a clean close.
struct Written {
  struct Message {
    uint32_t readings;
    std::string reader;
    bool done;
  };
  std::map<uint64_t, Message> messages;
  std::vector<std::string> segments;  // paths, oldest first
  size_t recordSize = 0;

  static std::string PayloadOf(uint64_t id) { return Format("%06llu", static_cast<unsigned long long>(id)) + std::string(894, char('a' + id % 26)); }
  uint64_t FirstOf(size_t segment) const {
    const std::string& path = segments[segment];
    return std::stoull(path.substr(path.size() - 20, 16), nullptr, 16);
  }
  // The ids a segment holds.
  std::vector<uint64_t> IdsOf(size_t segment) const {
    std::vector<uint64_t> out;
    const uint64_t end = segment + 1 < segments.size() ? FirstOf(segment + 1) : messages.rbegin()->first + 1;
    for (uint64_t id = FirstOf(segment); id < end; ++id) out.push_back(id);
    return out;
  }
};

constexpr MqttSpool::Limits kSmallSegments{100000, 1 << 20};  // segments of 64 KiB

Written WriteSpool(const std::string& folder, int count, bool killed = false) {
  Written w;
  for (int i = 0; i < count; ++i) {
    const uint64_t id = uint64_t(i) + 1;
    w.messages[id] = {uint32_t(id % 5 + 1), "r" + std::to_string(id % 3), id % 7 == 0};
  }
  auto write = [&] {
    MqttSpool s;
    if (!s.Open(folder, kSmallSegments, nullptr)) return false;
    for (const auto& [id, m] : w.messages) {
      uint64_t written = 0;
      if (!s.Append("koru/s/" + m.reader + "/reading", m.reader, m.readings, false, Written::PayloadOf(id), &written) ||
          written != id)
        return false;
    }
    for (const auto& [id, m] : w.messages)
      if (m.done) s.Done(id);
    s.FlushDone();
    return true;
  };
  if (killed) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (!write()) ::_exit(2);
      ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
  } else {
    EXPECT_TRUE(write());
  }
  for (const std::string& n : FilesIn(folder, ".seg")) w.segments.push_back(folder + "/" + n);
  std::sort(w.segments.begin(), w.segments.end());
  w.recordSize = 16 + 20 + std::string("koru/s/r0/reading").size() + 2 + Written::PayloadOf(1).size();
  return w;
}

long PeakRssKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Damage of every kind to the files a previous run left: the spool opens, keeps every whole
// record, counts each message lost once (its readings and reader where its record still
// tells), says so in a line, and reads no more than a segment can hold.
TEST(MqttSpool, DamagedFilesCostOnlyTheirMessagesAndEachLossIsCounted) {
  enum Victim { kMiddle, kNewest };
  struct Case {
    const char* name;
    Victim victim;
    bool killed;
    std::function<void(const std::string& seg, const Written& w)> damage;
    // The victim's record indexes lost (all: -1); the done ones among them are not lost.
    std::function<bool(size_t index, size_t records)> lost;
    bool readingsKnown;  // the lost records' headers hold: readings and reader told
  };
  auto flip = [](const std::string& seg, size_t at) {
    std::string text = ReadText(seg);
    for (size_t i = 0; i < 4; ++i) text[at + i] ^= 0x5A;
    WriteText(seg, text);
  };
  const std::vector<Case> cases = {
      {"four bytes flipped in a payload", kMiddle, false,
       [&](const std::string& seg, const Written& w) { flip(seg, 12 * w.recordSize + 300); },
       [](size_t i, size_t) { return i == 12; }, true},
      {"four bytes flipped in a header", kMiddle, false,
       [&](const std::string& seg, const Written& w) { flip(seg, 20 * w.recordSize + 2); },
       [](size_t i, size_t) { return i == 20; }, false},
      {"cut in half", kMiddle, false,
       [](const std::string& seg, const Written&) { ASSERT_EQ(::truncate(seg.c_str(), off_t(ReadText(seg).size() / 2)), 0); },
       [](size_t i, size_t n) { return i >= n / 2; }, false},
      {"emptied", kMiddle, false, [](const std::string& seg, const Written&) { ASSERT_EQ(::truncate(seg.c_str(), 0), 0); },
       [](size_t, size_t) { return true; }, false},
      {"a link to /dev/zero", kMiddle, false,
       [](const std::string& seg, const Written&) {
         ::unlink(seg.c_str());
         ASSERT_EQ(::symlink("/dev/zero", seg.c_str()), 0);
       },
       [](size_t, size_t) { return true; }, false},
      {"a directory", kMiddle, false,
       [](const std::string& seg, const Written&) {
         ::unlink(seg.c_str());
         ASSERT_EQ(::mkdir(seg.c_str(), 0755), 0);
         WriteText(seg + "/inside", "x");
       },
       [](size_t, size_t) { return true; }, false},
      {"a sparse 8 GiB file", kMiddle, false,
       [](const std::string& seg, const Written&) { ASSERT_EQ(::truncate(seg.c_str(), off_t(8) << 30), 0); },
       [](size_t, size_t) { return false; }, false},
      {"a directory for its done file", kMiddle, false,
       [](const std::string& seg, const Written&) {
         const std::string done = seg.substr(0, seg.size() - 4) + ".done";
         ::unlink(done.c_str());
         ASSERT_EQ(::mkdir(done.c_str(), 0755), 0);
       },
       [](size_t, size_t) { return false; }, false},
      {"its last record torn", kNewest, false,
       [](const std::string& seg, const Written&) {
         ASSERT_EQ(::truncate(seg.c_str(), off_t(ReadText(seg).size() - 100)), 0);
       },
       [](size_t i, size_t n) { return i == n - 1; }, true},
      {"its last record torn by a kill", kNewest, true,
       [](const std::string& seg, const Written&) {
         ASSERT_EQ(::truncate(seg.c_str(), off_t(ReadText(seg).size() - 100)), 0);
       },
       [](size_t i, size_t n) { return i == n - 1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir / "spool";
    const Written w = WriteSpool(folder, 300, c.killed);
    ASSERT_GE(w.segments.size(), 4u);
    const size_t victim = c.victim == kMiddle ? 1 : w.segments.size() - 1;
    const std::vector<uint64_t> victimIds = w.IdsOf(victim);
    const bool doneLost = std::string(c.name) == "a directory for its done file";
    c.damage(w.segments[victim], w);

    // What must come back, what is lost.
    std::set<uint64_t> kept, lost;
    uint64_t lostReadings = 0;  // exact where the records tell, else at most this
    std::map<std::string, uint64_t> lostByReader;
    for (const auto& [id, m] : w.messages) {
      const auto at = std::find(victimIds.begin(), victimIds.end(), id);
      const bool inVictim = at != victimIds.end();
      const bool gone = inVictim && c.lost(size_t(at - victimIds.begin()), victimIds.size());
      if (gone && !m.done) {
        lost.insert(id);
        lostReadings += m.readings;
        if (c.readingsKnown) lostByReader[m.reader] += m.readings;
      } else if (!gone && (!m.done || (inVictim && doneLost))) {
        kept.insert(id);
      }
    }

    std::vector<uint64_t> added;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first open" : "opened again");
      const long peakBefore = PeakRssKb();
      MqttSpool s;
      std::vector<std::string> notes;
      ASSERT_TRUE(Took(s.Open(folder, kSmallSegments, nullptr, &notes)));
      // A bounded read: not the 8 GiB, not /dev/zero.
      EXPECT_LT(PeakRssKb() - peakBefore, 64 * 1024);
      std::set<uint64_t> got;
      for (const auto& [id, m] : w.messages) {
        if (!s.Find(id)) continue;
        got.insert(id);
        EXPECT_EQ(PayloadOf(s, id), Written::PayloadOf(id)) << id;
        EXPECT_EQ(s.Find(id)->Reader(), m.reader);
      }
      EXPECT_EQ(got, kept);
      std::string said;
      for (const std::string& n : notes) said += n + "\n";
      if (round == 0) {
        EXPECT_EQ(s.LostAtOpen().messages, lost.size()) << said;
        if (c.readingsKnown) {
          EXPECT_EQ(s.LostAtOpen().readings, lostReadings) << said;
          const auto& byReader = s.LostAtOpen().readingsByReader;
          EXPECT_EQ((std::map<std::string, uint64_t>(byReader.begin(), byReader.end())), lostByReader);
        } else {  // one at least per message
          EXPECT_GE(s.LostAtOpen().readings, lost.size()) << said;
          EXPECT_LE(s.LostAtOpen().readings, lostReadings) << said;
        }
        // A line names the damaged file; a loss is said with its count.
        const std::string name = w.segments[victim].substr(w.segments[victim].size() - 20, 16);
        EXPECT_NE(said.find(name), std::string::npos) << said;
        if (!lost.empty()) {
          EXPECT_NE(said.find(Format("%zu message%s", lost.size(), lost.size() == 1 ? "" : "s")), std::string::npos) << said;
        }
      } else {
        // Counted once: the next start finds nothing more.
        EXPECT_EQ(s.LostAtOpen().messages, 0u) << said;
        EXPECT_TRUE(notes.empty()) << said;
      }
      // New messages follow every id the damage left, in a segment of their own.
      added.push_back(Add(s, "t", "r", 1, "new"));
      EXPECT_GT(added.back(), w.messages.rbegin()->first);
      if (round == 1) {
        for (uint64_t id : kept) s.Done(id);
        for (uint64_t id : added) s.Done(id);
        EXPECT_EQ(s.Messages(), 0u);
        EXPECT_LE(s.SegmentCount(), 1u);  // the one being written
      }
    }
    // Nothing a damaged file was moved to is read again; a link's target is left alone.
    struct stat st;
    EXPECT_EQ(::lstat("/dev/zero", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

// Only a folder is a spool's folder: a file, or a link, in its place is refused with the reason.
TEST(MqttSpool, AFolderThatIsNoFolderIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const TempDir& dir)> make;
    const char* says;
  } cases[] = {
      {"a file", [](const std::string& path, const TempDir&) { WriteText(path, "x"); }, "not a folder"},
      {"a link to a folder",
       [](const std::string& path, const TempDir& dir) {
         ::mkdir((dir / "elsewhere").c_str(), 0755);
         ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), path.c_str()), 0);
       },
       "symbolic link"},
      {"a link to /dev/zero", [](const std::string& path, const TempDir&) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
       "symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir / "spool";
    c.make(folder, dir);
    MqttSpool s;
    const Status opened = s.Open(folder, {}, nullptr);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.Reason().find(c.says), std::string::npos) << opened.Reason();
    EXPECT_FALSE(s.Append("t", "r", 1, false, "x"));
  }
}

// A full file system: a write that does not fit leaves no half record and loses nothing
// written before; once acknowledgements free segments, writing goes on.
TEST(MqttSpool, AFullFileSystemRefusesTheWriteAndKeepsWhatWasWritten) {
  TempDir dir;
  const std::string mount = dir / "fs";
  ::mkdir(mount.c_str(), 0755);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno) << "); the test needs root";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount};
  const std::string folder = mount + "/spool";
  const std::string payload(4000, 'p');
  std::vector<uint64_t> ids;
  {
    MqttSpool s;
    ASSERT_TRUE(Took(s.Open(folder, kSmallSegments, nullptr)));
    uint64_t id = 0;
    Status appended;
    while ((appended = s.Append("t", "r", 1, false, payload + std::to_string(ids.size()), &id))) ids.push_back(id);
    EXPECT_EQ(appended.Error(), ENOSPC) << appended.Reason();
    EXPECT_NE(appended.Reason().find(std::strerror(ENOSPC)), std::string::npos) << appended.Reason();
    ASSERT_GT(ids.size(), 20u);
    EXPECT_EQ(s.Messages(), ids.size());
    // Acknowledged: the first segments go, room for more.
    const size_t half = ids.size() / 2;
    for (size_t i = 0; i < half; ++i) s.Done(ids[i]);
    ids.erase(ids.begin(), ids.begin() + std::ptrdiff_t(half));
    for (int i = 0; i < 10; ++i) {
      id = Add(s, "t", "r", 1, payload + "again" + std::to_string(i));
      ASSERT_NE(id, 0u);
      ids.push_back(id);
    }
  }
  MqttSpool s;
  std::vector<std::string> notes;
  ASSERT_TRUE(Took(s.Open(folder, kSmallSegments, nullptr, &notes)));
  EXPECT_EQ(s.LostAtOpen().messages, 0u);
  std::vector<uint64_t> got;
  for (const MqttSpool::Pending* p; (p = s.NextToHand());) {
    got.push_back(p->id);
    EXPECT_EQ(PayloadOf(s, p->id).substr(0, payload.size()), payload);
    s.MarkHanded(p->id);
  }
  EXPECT_EQ(got, ids);
}

// Descriptors do not grow with the spool: many segments left by earlier runs open, deliver and
// take new messages under a descriptor limit far below their number.
TEST(MqttSpool, DescriptorsStayFewWhateverTheSegments) {
  TempDir dir;
  const std::string folder = dir / "spool";
  // Each run starts a segment of its own.
  constexpr int kRuns = 100;
  for (int run = 0; run < kRuns; ++run) {
    MqttSpool s;
    ASSERT_TRUE(Took(s.Open(folder, {}, nullptr)));
    ASSERT_NE(Add(s, "t", "r", 1, "run " + std::to_string(run)), 0u);
  }
  auto openDescriptors = [] {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
      ::closedir(d);
    }
    return n - 1;
  };
  const int before = openDescriptors();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = rlim_t(before + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit old;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &old); }
  } restore{old};

  MqttSpool s;
  ASSERT_TRUE(Took(s.Open(folder, {}, nullptr)));
  ASSERT_EQ(s.Messages(), size_t(kRuns));
  ASSERT_EQ(s.SegmentCount(), size_t(kRuns));
  int most = openDescriptors();
  for (int run = 0; run < kRuns; ++run) {
    MqttSpool::Pending* p = s.NextToHand();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PayloadOf(s, p->id), "run " + std::to_string(run));
    ASSERT_NE(Add(s, "t", "r", 1, "more"), 0u);
    s.MarkHanded(p->id);
    if (run % 2) s.Done(p->id);
    s.FlushDone();
    most = std::max(most, openDescriptors());
  }
  s.Sync();
  EXPECT_EQ(s.Messages(), size_t(kRuns) / 2 + kRuns);
  EXPECT_LE(most - before, 4);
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
    std::vector<uint64_t> dropped;
    ASSERT_TRUE(Took(
        s.Open(dir / "spool", {c.messages, c.bytes}, [&](const MqttSpool::Pending& p) { dropped.push_back(p.id); })));
    std::vector<uint64_t> ids;
    const std::string payload(500, 'p');
    while (ids.size() < size_t(c.appends)) {
      const size_t want = std::min(c.group, size_t(c.appends) - ids.size());
      const std::vector<MqttSpool::Item> items(want, {"koru/s/r/reading", "r", 2, false, payload});
      for (size_t done = 0; done < want;) {
        size_t n = 0;
        ASSERT_TRUE(Took(s.AppendSome(items.data() + done, want - done, n)));
        ASSERT_GT(n, 0u);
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
    ASSERT_TRUE(Took(again.Open(dir / "spool", {c.messages, c.bytes}, nullptr)));
    EXPECT_EQ(again.Messages(), left.size());
  }
}

TEST(MqttSpool, SegmentsDeletedOnceAllDone) {
  TempDir dir;
  const std::string folder = dir / "spool";
  MqttSpool s;
  // 1 MiB bound: 64 KiB segments.
  ASSERT_TRUE(Took(s.Open(folder, {100000, 1 << 20}, nullptr)));
  std::vector<uint64_t> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(Add(s, "t", "r", 1, std::string(4000, 'x')));
  const size_t segments = FilesIn(folder, ".seg").size();
  EXPECT_GE(segments, 5u);
  EXPECT_EQ(segments, s.SegmentCount());
  for (size_t i = 0; i < 60; ++i) s.Done(ids[i]);
  EXPECT_LT(FilesIn(folder, ".seg").size(), segments);
  for (size_t i = 60; i < 100; ++i) s.Done(ids[i]);
  EXPECT_LE(FilesIn(folder, ".seg").size(), 1u);  // at most the one being written
  s.Close();
  MqttSpool again;
  ASSERT_TRUE(Took(again.Open(folder, {}, nullptr)));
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
    ASSERT_TRUE(Took(s.Open(folder, {1000, uint64_t(64) << 20}, nullptr)));
    for (int i = 0; i < 12; ++i) ids.push_back(Add(s, "t", "r", 1, payloadOf(i)));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(PayloadOf(s, ids[size_t(i)]), payloadOf(i)) << i;
    for (int i = 0; i < 3; ++i) s.MarkHanded(ids[size_t(i)]);
    s.UnhandAll();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PayloadOf(s, ids[size_t(i)]), payloadOf(i)) << i;
    for (int i = 0; i < 12; i += 2) s.Done(ids[size_t(i)]);
  }
  MqttSpool s;
  ASSERT_TRUE(Took(s.Open(folder, {1000, uint64_t(64) << 20}, nullptr)));
  ASSERT_EQ(s.Messages(), 6u);
  for (int i = 1; i < 12; i += 2) EXPECT_EQ(PayloadOf(s, ids[size_t(i)]), payloadOf(i)) << i;
}


// Readings that a full disk kept out of the spool until the stop are lost with the process: they
// are counted as dropped and said, never gone without a word.
TEST(MqttOutput, ReadingsAFullDiskKeptOutOfTheSpoolAtTheStopAreCountedAndSaid) {
  TempDir dir;
  const std::string state = dir / "state";
  ::mkdir(state.c_str(), 0755);
  if (::mount("tmpfs", state.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno) << "); the test needs root";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{state};
  MqttSettings settings;
  settings.enabled = true;
  settings.host = "127.0.0.1";
  settings.port = FreePort();  // no broker: nothing is delivered
  settings.batchMs = 5;
  settings.batchReadings = 1;
  std::mutex mu;
  std::string said;
  MqttOutput out(settings, "site", state, [&](Priority priority, std::string_view line) {
    std::lock_guard lock(mu);
    said.append(Format("<%d>", int(priority))).append(line).append("\n");
  });
  ASSERT_TRUE(Took(out.Start()));
  {
    const int fd = ::open((state + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  constexpr uint64_t kReadings = 50;
  for (uint64_t i = 0; i < kReadings; ++i) {
    TagReading r;
    r.kind = TagKind::kOrbx;
    r.id = "1001";
    r.idNumber = 1001;
    out.PublishReading("r", r, "[1001]", std::chrono::system_clock::now());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  out.Stop();
  const MqttStats stats = out.Stats();
  EXPECT_GT(stats.droppedReadings, 0u) << said;
  EXPECT_EQ(stats.droppedReadings + stats.spooled, kReadings) << said;
  EXPECT_NE(said.find("<3>mqtt: " + std::to_string(stats.droppedMessages) + " messages ("), std::string::npos) << said;
  EXPECT_NE(said.find("could not be spooled"), std::string::npos) << said;
}

}  // namespace
}  // namespace koru::test
