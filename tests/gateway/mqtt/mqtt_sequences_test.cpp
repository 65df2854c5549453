// The readers' sequence counters, on real files: killed, damaged, replaced, on a full file
// system; and through the output to a real broker.
#include <sys/mount.h>

#include <set>

#include "mqtt_output.h"
#include "mqtt_sequences.h"
#include "mqtt_test_support.h"

namespace koru::test {
namespace {

// Journal lines, kept for the checks.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  MqttSequences::LogFn Fn() {
    return [this](Priority, std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
  // The lines about a reader.
  std::string About(const std::string& reader) {
    std::lock_guard lock(mu);
    std::string t;
    for (const auto& l : lines)
      if (l.rfind(reader + ": ", 0) == 0) t += l + "\n";
    return t;
  }
};

// A tmpfs mounted on a folder, small enough to fill.
class SmallFs {
 public:
  SmallFs(std::string path, const char* size) : path_(std::move(path)) {
    const std::string options = std::string("size=") + size + ",mode=0750";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) mounted_ = true;
    else why_ = std::strerror(errno);
  }
  ~SmallFs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // Writes a file until the file system refuses: true when it did for want of space.
  bool Fill() {
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    ssize_t w;
    while ((w = ::write(fd, block.data(), block.size())) > 0) {
    }
    const bool full = w < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }
  void Free() { ::unlink((path_ + "/filler").c_str()); }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

std::string Garbage(size_t n) {
  std::string s;
  uint64_t x = 88172645463325252ull;
  while (s.size() < n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s += char(x);
  }
  return s;
}

MqttSequences::Record RecordIn(const std::string& file, size_t at = 0) {
  MqttSequences::Record r{};
  const std::string bytes = ReadText(file);
  if (bytes.size() >= at + sizeof r) std::memcpy(&r, bytes.data() + at, sizeof r);
  return r;
}

constexpr uint8_t kOtherBoot[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// What becomes of the counter's file between two runs. `file` is the counter's path; `side` a
// file of the same folder's parent that a link may point at (its bytes must stay as they are).
struct Damage {
  const char* what;
  std::function<void(const std::string& file, const std::string& side)> apply;
  enum { kSame, kSameNoted, kBreak } expect;
  uint64_t next = 0;  // the first number after it, when known (0: any)
};

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> table = {
      {"untouched", [](auto&, auto&) {}, Damage::kSame},
      {"killed between its two copies",
       [](const std::string& f, auto&) {
         MqttSequences::Record r = RecordIn(f);
         std::string bytes = ReadText(f);
         const auto older = MqttSequences::MakeRecord(r.epoch, r.seq - 1, r.state, r.boot);
         std::memcpy(bytes.data() + MqttSequences::kSecondCopy, &older, sizeof older);
         WriteText(f, bytes, 0640);
       },
       Damage::kSame},
      {"closed, then the machine restarted",
       [](const std::string& f, auto&) {
         const MqttSequences::Record r = RecordIn(f);
         WriteText(f, MqttSequences::FileBytes(MqttSequences::MakeRecord(r.epoch, r.seq, 0, kOtherBoot)), 0640);
       },
       Damage::kSame},
      {"first copy garbled",
       [](const std::string& f, auto&) {
         std::string bytes = ReadText(f);
         bytes.replace(16, 8, Garbage(8));
         WriteText(f, bytes, 0640);
       },
       Damage::kSameNoted},
      {"second copy garbled",
       [](const std::string& f, auto&) {
         std::string bytes = ReadText(f);
         bytes.replace(MqttSequences::kSecondCopy, 8, std::string(8, '\0'));
         WriteText(f, bytes, 0640);
       },
       Damage::kSameNoted},
      {"emptied", [](const std::string& f, auto&) { WriteText(f, "", 0640); }, Damage::kBreak},
      {"zeroed", [](const std::string& f, auto&) { WriteText(f, std::string(MqttSequences::kFileSize, '\0'), 0640); },
       Damage::kBreak},
      {"garbage", [](const std::string& f, auto&) { WriteText(f, Garbage(MqttSequences::kFileSize), 0640); },
       Damage::kBreak},
      {"truncated", [](const std::string& f, auto&) { WriteText(f, ReadText(f).substr(0, 100), 0640); },
       Damage::kBreak},
      {"cut to its first 8 bytes", [](const std::string& f, auto&) { WriteText(f, ReadText(f).substr(0, 8), 0640); },
       Damage::kBreak},
      {"left held when the machine stopped",
       [](const std::string& f, auto&) {
         const MqttSequences::Record r = RecordIn(f);
         WriteText(f, MqttSequences::FileBytes(MqttSequences::MakeRecord(r.epoch, r.seq, MqttSequences::kOpen, kOtherBoot)),
                   0640);
       },
       Damage::kBreak, 21},
      {"a counter of the earlier version",
       [](const std::string& f, auto&) {
         const uint64_t v = 1234;
         WriteText(f, std::string(reinterpret_cast<const char*>(&v), 8), 0640);
       },
       Damage::kBreak, 1235},
      {"a directory",
       [](const std::string& f, auto&) {
         ::unlink(f.c_str());
         ::mkdir(f.c_str(), 0750);
         WriteText(f + "/inside", "x");
       },
       Damage::kBreak},
      {"a symbolic link to another file",
       [](const std::string& f, const std::string& side) {
         ::unlink(f.c_str());
         (void)::symlink(side.c_str(), f.c_str());
       },
       Damage::kBreak},
      {"a hard link to another file",
       [](const std::string& f, const std::string& side) {
         ::unlink(f.c_str());
         (void)::link(side.c_str(), f.c_str());
       },
       Damage::kBreak},
      {"a FIFO",
       [](const std::string& f, auto&) {
         ::unlink(f.c_str());
         ::mkfifo(f.c_str(), 0640);
       },
       Damage::kBreak},
      {"missing", [](const std::string& f, auto&) { ::unlink(f.c_str()); }, Damage::kBreak},
  };
  return table;
}

// A number taken is never given again, even to a process killed right after taking it.
TEST(MqttSequences, SurviveAKill) {
  TempDir dir;
  const std::string folder = dir / "seq";
  uint64_t epoch;
  {
    MqttSequences seqs;
    seqs.Open(folder, nullptr);
    epoch = seqs.Slot("dock/1").epoch;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    MqttSequences seqs;
    seqs.Open(folder, nullptr);
    for (int i = 0; i < 1000; ++i) seqs.Next("dock/1");
    for (int i = 0; i < 7; ++i) seqs.Next("gate");
    ::kill(::getpid(), SIGKILL);
  }
  int status;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  MqttSequences seqs;
  Journal journal;
  seqs.Open(folder, journal.Fn());
  EXPECT_EQ(seqs.Slot("dock/1").last, 1000u);
  EXPECT_EQ(seqs.Slot("dock/1").epoch, epoch);
  EXPECT_EQ(seqs.Next("dock/1"), 1001u);
  EXPECT_EQ(seqs.Next("gate"), 8u);
  EXPECT_EQ(journal.About("dock/1"), "");  // taken up as it was: nothing to say
  EXPECT_EQ(seqs.Next("new"), 1u);
  // The output holds a reader's slot for the run: it stays that reader's counter as others come.
  MqttSequences::Counter& dock = seqs.Slot("dock/1");
  for (int i = 0; i < 300; ++i) seqs.Next("reader" + std::to_string(i));
  MqttSequences::Next(dock);
  EXPECT_EQ(seqs.Next("dock/1"), 1003u);
  EXPECT_EQ(MqttFileNameOf("dock/1"), "dock%2F1");
}

// Whatever became of a counter's file, the next number is above every number given before in
// the same epoch, or the epoch is new and the journal says so; the counter is sound again for
// the run after; nothing a link points at is written.
TEST(MqttSequences, DamagedCounterNeverGivesANumberAgain) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    const std::string folder = dir / "seq", file = folder + "/dock%2F1", side = dir / "other";
    const std::string sideBytes = Garbage(MqttSequences::kFileSize);
    WriteText(side, sideBytes, 0640);
    uint64_t epoch1, gateEpoch;
    {
      MqttSequences seqs;
      seqs.Open(folder, nullptr);
      for (int i = 0; i < 20; ++i) seqs.Next("dock/1");
      for (int i = 0; i < 5; ++i) seqs.Next("gate");
      epoch1 = seqs.Slot("dock/1").epoch;
      gateEpoch = seqs.Slot("gate").epoch;
    }
    d.apply(file, side);

    Journal journal;
    uint64_t epoch2, next;
    {
      MqttSequences seqs;
      seqs.Open(folder, journal.Fn());
      next = seqs.Next("dock/1");
      epoch2 = seqs.Slot("dock/1").epoch;
      for (int i = 0; i < 9; ++i) seqs.Next("dock/1");
      EXPECT_EQ(seqs.Next("gate"), 6u);
      EXPECT_EQ(seqs.Slot("gate").epoch, gateEpoch);
    }
    const std::string said = journal.About("dock/1");
    EXPECT_TRUE((epoch2 == epoch1 && next > 20) || (epoch2 != epoch1 && said.find(std::to_string(epoch2)) != std::string::npos))
        << "epoch " << epoch1 << " then " << epoch2 << ", next " << next << ", journal: " << said;
    switch (d.expect) {
      case Damage::kSame:
        EXPECT_EQ(epoch2, epoch1);
        EXPECT_EQ(next, 21u);
        EXPECT_EQ(said, "");
        break;
      case Damage::kSameNoted:
        EXPECT_EQ(epoch2, epoch1);
        EXPECT_EQ(next, 21u);
        EXPECT_NE(said.find("restored"), std::string::npos) << said;
        break;
      case Damage::kBreak:
        EXPECT_GT(epoch2, epoch1);
        EXPECT_NE(said.find("epoch " + std::to_string(epoch2)), std::string::npos) << said;
        break;
    }
    if (d.next) {
      EXPECT_EQ(next, d.next);
    }
    EXPECT_TRUE(ReadText(side) == sideBytes) << "the file a link points at was written";

    // Sound again: the run after goes on exactly, with nothing to say.
    Journal after;
    MqttSequences seqs;
    seqs.Open(folder, after.Fn());
    EXPECT_EQ(seqs.Next("dock/1"), next + 10);
    EXPECT_EQ(seqs.Slot("dock/1").epoch, epoch2);
    EXPECT_EQ(after.About("dock/1"), "");
    EXPECT_TRUE(ReadText(side) == sideBytes) << "the file a link points at was written";
  }
}

// On a full file system a counter that exists goes on exactly; a new one cannot be written and
// lives in memory, journalled, in an epoch that no later run uses again. Nothing faults.
TEST(MqttSequences, FullFileSystem) {
  TempDir dir;
  const std::string folder = dir / "seq";
  ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
  SmallFs fs(folder, "64k");
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << fs.Why();
  uint64_t oldEpoch;
  {
    MqttSequences seqs;
    seqs.Open(folder, nullptr);
    for (int i = 0; i < 10; ++i) seqs.Next("old");
    oldEpoch = seqs.Slot("old").epoch;
  }
  ASSERT_TRUE(fs.Fill());
  uint64_t memoryEpoch;
  {
    Journal journal;
    MqttSequences seqs;
    seqs.Open(folder, journal.Fn());
    EXPECT_EQ(seqs.Next("old"), 11u);
    EXPECT_EQ(seqs.Slot("old").epoch, oldEpoch);
    for (int i = 0; i < 100; ++i) seqs.Next("new");
    EXPECT_EQ(seqs.Slot("new").last, 100u);
    memoryEpoch = seqs.Slot("new").epoch;
    EXPECT_NE(journal.About("new").find(std::strerror(ENOSPC)), std::string::npos) << journal.About("new");
    EXPECT_EQ(journal.About("old"), "");
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/new.new"));
  fs.Free();
  Journal journal;
  MqttSequences seqs;
  seqs.Open(folder, journal.Fn());
  EXPECT_EQ(seqs.Next("old"), 12u);
  seqs.Next("new");
  EXPECT_NE(seqs.Slot("new").epoch, memoryEpoch);
  EXPECT_NE(journal.About("new").find("new sequence counter"), std::string::npos) << journal.About("new");
}

// The driver program, its standard output and error in files: its exit status, or minus the
// signal that ended it.
int Drive(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv{const_cast<char*>("mqtt_driver")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KORU_MQTT_DRIVER, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Through the output to a real broker, as a consumer sees it: counters damaged between two
// runs, then a run on a full file system with a reader new to it. Every run ends cleanly; no
// (epoch, seq) ever stands for two readings; a reader whose counter was lost is journalled and
// goes on in a new epoch; the others go on where they were.
TEST(MqttSequences, ThroughTheOutputAsAConsumerSeesThem) {
  TempDir dir;
  // The counters' folder a file system of its own.
  const std::string state = dir / "state", side = dir / "other";
  ASSERT_EQ(Shell("mkdir -p " + state + "/mqtt/seq"), 0);
  SmallFs fs(state + "/mqtt/seq", "256k");
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << fs.Why();
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  const std::string sideBytes = Garbage(MqttSequences::kFileSize);
  WriteText(side, sideBytes, 0640);

  const std::set<std::string> broken = {"emptied", "zeroed", "garbage", "truncated", "a directory",
                                        "a symbolic link to another file", "missing"};
  std::vector<std::pair<std::string, const Damage*>> readers;  // reader name, its damage
  for (const Damage& d : Damages())
    if (broken.count(d.what) || std::string(d.what) == "untouched") {
      std::string name;
      for (const char* p = d.what; *p; ++p) name += *p == ' ' ? '_' : *p;
      readers.emplace_back(name, &d);
    }
  std::string list;
  for (const auto& [name, d] : readers) list += (list.empty() ? "" : ",") + name;
  const std::string port = std::to_string(broker.Port());
  auto args = [&](const std::string& names) {
    return std::vector<std::string>{port, state, names, "400", "20", "20", "10", "10"};
  };
  auto topic = [](const std::string& reader) { return "koru/site/" + reader + "/reading"; };
  auto arrived = [&](const std::string& reader, size_t n) {
    return sub.WaitFor([&](auto&) { return ReadingsOn(sub, topic(reader)).size() >= n; }, 10s);
  };

  ASSERT_EQ(Drive(args(list), dir / "run1.out", dir / "run1.err"), 0) << ReadText(dir / "run1.err");
  for (const auto& [name, d] : readers) ASSERT_TRUE(arrived(name, 20)) << name;
  for (const auto& [name, d] : readers) d->apply(state + "/mqtt/seq/" + name, side);
  ASSERT_EQ(Drive(args(list), dir / "run2.out", dir / "run2.err"), 0) << ReadText(dir / "run2.err");
  for (const auto& [name, d] : readers) ASSERT_TRUE(arrived(name, 40)) << name;
  // A full disk: the readers known go on, one new to this run gets a counter in memory.
  ASSERT_TRUE(fs.Fill());
  ASSERT_EQ(Drive(args(list + ",fresh"), dir / "run3.out", dir / "run3.err"), 0) << ReadText(dir / "run3.err");
  for (const auto& [name, d] : readers) ASSERT_TRUE(arrived(name, 60)) << name;
  ASSERT_TRUE(arrived("fresh", 20));

  const std::string run2 = ReadText(dir / "run2.err"), run3 = ReadText(dir / "run3.err");
  auto said = [](const std::string& text, const std::string& reader) {
    std::string t, line;
    for (std::istringstream in(text); std::getline(in, line);)
      if (line.rfind(reader + ": ", 0) == 0) t += line + "\n";
    return t;
  };
  std::vector<std::string> payloads;
  for (const auto& [name, d] : readers) {
    SCOPED_TRACE(name);
    for (const Received& m : sub.On(topic(name))) payloads.push_back(m.payload);
    const std::vector<Json> got = ReadingsOn(sub, topic(name));
    // A consumer's key: a pair seen again is the same reading delivered again, never another.
    std::map<std::pair<uint64_t, uint64_t>, std::string> seen;
    for (const Json& j : got) {
      const auto key = std::make_pair(j.value("epoch", uint64_t(0)), j["seq"].get<uint64_t>());
      const auto [it, fresh] = seen.emplace(key, j["time"].get<std::string>());
      EXPECT_TRUE(fresh || it->second == j["time"]) << "epoch " << key.first << " seq " << key.second << " given twice";
    }
    ASSERT_EQ(got.size(), 60u);
    const uint64_t epoch1 = got[19].value("epoch", uint64_t(0)), epoch2 = got[20].value("epoch", uint64_t(0));
    if (d->expect == Damage::kSame) {
      EXPECT_EQ(epoch2, epoch1);
      EXPECT_EQ(got[20]["seq"], 21);
      EXPECT_EQ(said(run2, name), "");
    } else {
      EXPECT_NE(epoch2, epoch1);
      EXPECT_NE(said(run2, name).find("epoch " + std::to_string(epoch2)), std::string::npos) << run2;
    }
    // On the full disk: the same epoch, on from the last number.
    EXPECT_EQ(got[40].value("epoch", uint64_t(0)), got[39].value("epoch", uint64_t(0)));
    EXPECT_EQ(got[40]["seq"].get<uint64_t>(), got[39]["seq"].get<uint64_t>() + 1);
  }
  EXPECT_NE(said(run3, "fresh").find(std::strerror(ENOSPC)), std::string::npos) << run3;
  const std::vector<Json> fresh = ReadingsOn(sub, topic("fresh"));
  for (size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(fresh[i]["seq"], i + 1);
  for (const Received& m : sub.On(topic("fresh"))) payloads.push_back(m.payload);
  EXPECT_EQ(SchemaFaults(dir, "reading.json", payloads), "");
  EXPECT_TRUE(ReadText(side) == sideBytes) << "the file a link points at was written";
}

}  // namespace
}  // namespace koru::test
