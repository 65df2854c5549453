#include "mqtt_sequences.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "text.h"

namespace koru {

namespace {

constexpr char kMagic[8] = {'K', 'O', 'R', 'U', 'S', 'E', 'Q', '1'};
// The largest number a JSON consumer reads exactly (a double's integers).
constexpr uint64_t kMaxExact = uint64_t(1) << 53;

// Epochs handed in this process, so that two are never equal even within a millisecond.
std::atomic<uint64_t> lastEpoch{0};

// This boot of the machine (zeros when unknown): a counter left open by another boot may not
// have reached the disk whole.
void ReadBootId(uint8_t out[16]) {
  std::memset(out, 0, 16);
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string text;
  std::getline(in, text);
  auto digit = [](char ch) { return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1; };
  size_t n = 0;
  int high = -1;
  for (char ch : text) {
    if (ch == '-') continue;
    const int d = digit(ch);
    if (d < 0 || n == 16) break;
    if (high < 0) {
      high = d;
    } else {
      out[n++] = uint8_t(high << 4 | d);
      high = -1;
    }
  }
  if (n != 16) std::memset(out, 0, 16);
}

bool Known(const uint8_t boot[16]) {
  return std::any_of(boot, boot + 16, [](uint8_t b) { return b != 0; });
}

// The system's words for an error number, as the counter's lines quote them.
Status SystemFault(int error) { return Status::Failure(std::strerror(error), error); }

bool Valid(const MqttSequences::Record& r) {
  return std::memcmp(r.magic, kMagic, 8) == 0 && r.epoch != 0 && r.seq < kMaxExact &&
         r.check == MqttSequences::Check(MqttSequences::Base(r), r.seq);
}

// The file's blocks allocated and its bytes written through write(): a full disk is an error
// here, never a fault on a store into the mapping later.
Status Fill(int fd, const MqttSequences::Record& r) {
  if (const int rc = ::posix_fallocate(fd, 0, off_t(MqttSequences::kFileSize)); rc != 0) return SystemFault(rc);
  const std::string bytes = MqttSequences::FileBytes(r);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? SystemFault(errno) : Status::Failure("nothing written");
    done += size_t(w);
  }
  return {};
}

}  // namespace

std::string MqttFileNameOf(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += char(c);
    else
      out += Format("%%%02X", c);
  }
  return out.empty() ? std::string("%") : out;
}

uint64_t MqttSequences::Base(const Record& r) {
  uint64_t boot[2];
  std::memcpy(boot, r.boot, 16);
  uint64_t magic;
  std::memcpy(&magic, r.magic, 8);
  return Mix(magic ^ Mix(r.epoch ^ Mix(r.state ^ Mix(boot[0] ^ Mix(boot[1])))));
}

MqttSequences::Record MqttSequences::MakeRecord(uint64_t epoch, uint64_t seq, uint64_t state, const uint8_t boot[16]) {
  Record r{};
  std::memcpy(r.magic, kMagic, 8);
  r.epoch = epoch;
  r.seq = seq;
  r.state = state;
  std::memcpy(r.boot, boot, 16);
  r.check = Check(Base(r), seq);
  return r;
}

std::string MqttSequences::FileBytes(Record r) {
  std::string bytes(kFileSize, '\0');
  std::memcpy(bytes.data(), &r, sizeof r);
  std::memcpy(bytes.data() + kSecondCopy, &r, sizeof r);
  return bytes;
}

void MqttSequences::Say(Priority priority, const std::string& line) const {
  if (log_) log_(priority, line);
}

uint64_t MqttSequences::NewEpoch(uint64_t above) {
  const auto now = uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  uint64_t want = std::max(now, above + 1);
  uint64_t last = lastEpoch.load();
  while (!lastEpoch.compare_exchange_weak(last, std::max(want, last + 1))) {
  }
  return std::max(want, last + 1);
}

void MqttSequences::Open(const std::string& folder, LogFn log) {
  Close();
  folder_ = folder;
  log_ = std::move(log);
  ReadBootId(boot_);
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
    Say(Priority::kWarning,
        Format("mqtt: sequence counters cannot be kept in %s (%s): each reader's numbers of this run are an epoch "
               "of their own, held in memory",
               folder.c_str(), std::strerror(errno)));
    return;
  }
  dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0)
    Say(Priority::kWarning,
        Format("mqtt: sequence counters cannot be kept in %s (%s): each reader's numbers of this run are an epoch "
               "of their own, held in memory",
               folder.c_str(), std::strerror(errno)));
}

void MqttSequences::Close() {
  for (auto& [name, c] : counters_) {
    if (!c.copies[0]) continue;
    Record r = MakeRecord(c.epoch, c.last, 0, boot_);
    *c.copies[0] = r;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    *c.copies[1] = r;
    ::munmap(c.copies[0], kFileSize);
  }
  counters_.clear();
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
}

MqttSequences::Counter& MqttSequences::Slot(std::string_view reader) {
  if (auto it = counters_.find(reader); it != counters_.end()) return it->second;
  std::string name(reader);
  Counter c = Load(name);
  return counters_.emplace(std::move(name), c).first->second;
}

Status MqttSequences::Map(int fd, Counter& c) {
  void* m = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) return SystemFault(errno);
  c.copies[0] = static_cast<Record*>(m);
  c.copies[1] = reinterpret_cast<Record*>(static_cast<char*>(m) + kSecondCopy);
  c.base = Base(*c.copies[0]);
  return {};
}

// A new file in place of what is there (nothing, or a counter of ours to replace), written
// whole under a name of its own first, so that the counter's name never holds half a file.
Status MqttSequences::Create(const std::string& name, Counter& c) {
  const std::string tmp = name + ".new";
  ::unlinkat(dir_, tmp.c_str(), 0);
  const int fd = ::openat(dir_, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return SystemFault(errno);
  Counter made = c;
  Status written = Fill(fd, MakeRecord(c.epoch, c.last, kOpen, boot_));
  if (written) written = Map(fd, made);
  if (written && ::renameat(dir_, tmp.c_str(), dir_, name.c_str()) != 0) {
    written = SystemFault(errno);
    ::munmap(made.copies[0], kFileSize);
  }
  ::close(fd);
  if (!written) {
    ::unlinkat(dir_, tmp.c_str(), 0);
    return written;
  }
  c = made;
  return {};
}

// What stands where a counter should be is kept for a look, under another name: never
// followed, never written.
Status MqttSequences::MoveAside(const std::string& name, bool directory) {
  const std::string aside = name + ".damaged";
  if (::renameat(dir_, name.c_str(), dir_, aside.c_str()) == 0) return {};
  // What an earlier damage left there gives way.
  if (::unlinkat(dir_, aside.c_str(), 0) == 0 && ::renameat(dir_, name.c_str(), dir_, aside.c_str()) == 0) return {};
  if (!directory && ::unlinkat(dir_, name.c_str(), 0) == 0) return {};
  return SystemFault(errno);
}

MqttSequences::Counter MqttSequences::Load(const std::string& reader) {
  Counter c;
  const std::string name = MqttFileNameOf(reader);
  const std::string path = folder_ + "/" + name;
  // The counter for this run only, in c.epoch.
  auto inMemory = [&](const std::string& why) {
    c.copies[0] = c.copies[1] = nullptr;
    Say(Priority::kWarning,
        Format("%s: sequence counter %s cannot be kept on disk (%s): the numbers of this run go on from %llu in "
               "epoch %llu, held in memory and lost at its end (a later run starts a new epoch)",
               reader.c_str(), path.c_str(), why.c_str(), static_cast<unsigned long long>(c.last + 1),
               static_cast<unsigned long long>(c.epoch)));
    return c;
  };
  if (dir_ < 0) {
    c.epoch = NewEpoch(0);
    return inMemory("no folder");
  }

  // What stands at the counter's name: looked at without following a link or opening it.
  std::string lost;  // why the counter is not taken up as it was
  bool aside = false, directory = false, legacy = false;
  uint64_t oldEpoch = 0;  // an epoch the new one must be above
  std::string note;       // what was mended in a counter taken up
  struct stat st;
  int fd = -1;
  if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      c.epoch = NewEpoch(0);
      return inMemory(std::strerror(errno));
    }
  } else if (S_ISLNK(st.st_mode)) {
    lost = "a symbolic link";
    aside = true;
  } else if (S_ISDIR(st.st_mode)) {
    lost = "a directory";
    aside = directory = true;
  } else if (!S_ISREG(st.st_mode)) {
    lost = "not a regular file";
    aside = true;
  } else if (st.st_nlink != 1) {
    lost = "a file with other names (hard links)";
    aside = true;
  } else {
    fd = ::openat(dir_, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat now;
    if (fd < 0 || ::fstat(fd, &now) != 0) {
      lost = std::strerror(errno);
      aside = true;
    } else if (!S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev || now.st_nlink != 1) {
      lost = "replaced while it was opened";
      aside = true;
    } else if (now.st_size == 8) {
      // The counter of an earlier version: the bare number.
      uint64_t v = 0;
      if (::pread(fd, &v, 8, 0) == 8 && v < kMaxExact) {
        c.last = v;
        legacy = true;
      } else {
        lost = "8 bytes that are no counter";
        aside = true;
      }
    } else if (now.st_size != off_t(kFileSize)) {
      lost = now.st_size == 0 ? "empty" : Format("%lld bytes where %zu were expected", static_cast<long long>(now.st_size), kFileSize);
      aside = true;
    } else {
      std::string bytes(kFileSize, '\0');
      Record copy[2];
      if (::pread(fd, bytes.data(), kFileSize, 0) != ssize_t(kFileSize)) {
        lost = "unreadable";
        aside = true;
      } else {
        std::memcpy(&copy[0], bytes.data(), sizeof(Record));
        std::memcpy(&copy[1], bytes.data() + kSecondCopy, sizeof(Record));
        const bool ok0 = Valid(copy[0]), ok1 = Valid(copy[1]);
        if (!ok0 && !ok1) {
          lost = bytes.find_first_not_of('\0') == std::string::npos ? "zeroed" : "no copy passes its check";
          aside = true;
        } else if (ok0 && ok1 && copy[0].epoch != copy[1].epoch) {
          lost = "its copies are of different epochs";
          oldEpoch = std::max(copy[0].epoch, copy[1].epoch);
          aside = true;
        } else {
          // The newer copy: the higher number; at a tie the one closed cleanly.
          const Record* r = !ok1 ? &copy[0] : !ok0 ? &copy[1] : nullptr;
          if (!r) r = copy[0].seq != copy[1].seq ? (copy[0].seq > copy[1].seq ? &copy[0] : &copy[1])
                                                  : ((copy[0].state & kOpen) ? &copy[1] : &copy[0]);
          if (!ok0 || !ok1) note = "one copy was damaged and is restored from the other";
          c.epoch = r->epoch;
          c.last = r->seq;
          if ((r->state & kOpen) && Known(r->boot) && Known(boot_) && std::memcmp(r->boot, boot_, 16) != 0) {
            // Held when the machine stopped: the numbers given last may never have reached the disk.
            lost = "it may be behind: the machine stopped while a gateway held it";
            oldEpoch = r->epoch;
          }
        }
      }
    }
  }

  if (fd >= 0 && lost.empty() && !legacy) {
    // Taken up as it was: written back (both copies whole, its blocks allocated), then mapped.
    Status kept = Fill(fd, MakeRecord(c.epoch, c.last, kOpen, boot_));
    if (kept) kept = Map(fd, c);
    ::close(fd);
    if (!kept) {
      c.epoch = NewEpoch(c.epoch);
      return inMemory(kept.Reason());
    }
    if (!note.empty())
      Say(Priority::kWarning,
          Format("%s: sequence counter %s: %s (epoch %llu, last number %llu)", reader.c_str(), path.c_str(),
                 note.c_str(), static_cast<unsigned long long>(c.epoch), static_cast<unsigned long long>(c.last)));
    return c;
  }
  if (fd >= 0) ::close(fd);

  c.epoch = NewEpoch(oldEpoch);
  const Status moved = aside ? MoveAside(name, directory) : Status();
  if (!lost.empty())
    Say(Priority::kWarning,
        Format("%s: sequence counter %s lost (%s)%s: numbers go on from %llu in a new epoch %llu", reader.c_str(),
               path.c_str(), lost.c_str(), aside && moved ? Format(", kept as %s.damaged", path.c_str()).c_str() : "",
               static_cast<unsigned long long>(c.last + 1), static_cast<unsigned long long>(c.epoch)));
  else if (legacy)
    Say(Priority::kNotice,
        Format("%s: sequence counter %s of an earlier version taken up: numbers go on from %llu in epoch %llu",
               reader.c_str(), path.c_str(), static_cast<unsigned long long>(c.last + 1),
               static_cast<unsigned long long>(c.epoch)));
  if (!moved) return inMemory("what stands there cannot be moved away: " + moved.Reason());
  if (const Status created = Create(name, c); !created) return inMemory(created.Reason());
  if (lost.empty() && !legacy)
    Say(Priority::kNotice, Format("%s: new sequence counter %s: numbers start at 1 in epoch %llu", reader.c_str(),
                                  path.c_str(), static_cast<unsigned long long>(c.epoch)));
  return c;
}

}  // namespace koru
