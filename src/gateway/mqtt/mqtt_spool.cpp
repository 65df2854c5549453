#include "mqtt_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "text.h"

namespace koru {

namespace {

// Cuts a file back to `size`, best effort: a tail left by a failed cut is found and cut off
// again by the next open, as one a kill left.
void CutTo(int fd, uint64_t size) {
  if (::ftruncate(fd, off_t(size)) != 0) {
  }
}

constexpr uint32_t kMagic = 0x3151'4D4B;  // "KMQ1" read little-endian
constexpr std::string_view kMagicBytes = "KMQ1";
constexpr size_t kHeader = 16;            // magic, body length, CRC, zero
constexpr size_t kFixedBody = 20;         // id, readings, flags, 0, topic length, reader length, 0
constexpr uint64_t kMinRecord = kHeader + kFixedBody;
constexpr uint64_t kMaxName = 0xFFFF;
constexpr uint64_t kMaxBody = kFixedBody + 2 * kMaxName + MqttSpool::kMaxPayload;
// No segment this spool writes is longer: records are cut at kMaxSegment, one may pass it.
constexpr uint64_t kMaxSegmentFile = MqttSpool::kMaxSegment + kHeader + kMaxBody;
// Ids one segment can hold (records of the smallest size up to the cut, one more).
constexpr uint64_t kMaxIdsPerSegment = MqttSpool::kMaxSegment / kMinRecord + 1;
// Reading a segment back: this much at a time.
constexpr size_t kWindow = size_t(1) << 20;
// Bytes checked by CRC while looking for the next record in damaged data: crafted data full of
// record-like headers costs no more than this per segment.
constexpr uint64_t kResyncBudget = uint64_t(256) << 20;
// In a done file: the segment's ids end before this one (written when the segment is finished),
// so that what damage took from its end can be counted.
constexpr uint64_t kEndMark = uint64_t(1) << 63;

uint64_t RecordSize(const MqttSpool::Item& item) {
  return kHeader + kFixedBody + item.topic.size() + item.reader.size() + item.payload.size();
}

uint32_t Crc32(uint32_t crc, std::string_view data) {
  return uint32_t(::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

template <typename T>
void Put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

template <typename T>
T Get(std::string_view in, size_t at) {
  T v;
  std::memcpy(&v, in.data() + at, sizeof(T));
  return v;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(size_t(w));
  }
  return true;
}

bool WriteAllAt(int fd, std::string_view data, uint64_t at) {
  while (!data.empty()) {
    const ssize_t w = ::pwrite(fd, data.data(), data.size(), off_t(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(size_t(w));
    at += uint64_t(w);
  }
  return true;
}

// Payload copies kept in memory so that handing a message does not read it back from the disk.
constexpr uint64_t kPayloadCache = uint64_t(8) << 20;

std::string Hex16(uint64_t v) { return Format("%016llx", static_cast<unsigned long long>(v)); }

// Opens a file of the folder that must be a regular file: never through a link, never waiting
// on a FIFO. -1 with errno set: ELOOP for a link, EINVAL for anything else not a regular file.
int OpenRegular(int dir, const std::string& name, int flags, mode_t mode = 0640) {
  const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// "<path>: <the system's words>", with the error number.
Status PathFault(const std::string& path, int error) {
  return Status::Failure(Format("%s: %s", path.c_str(), std::strerror(error)), error);
}

// An open that failed because of what is in the file's place rather than because of the
// process or the system (descriptors, memory, a disk error).
bool NotARegularFile(int error) {
  return error == ELOOP || error == EINVAL || error == ENXIO || error == ENODEV || error == EISDIR ||
         error == EOPNOTSUPP || error == ETXTBSY;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return Format("%llu %s", static_cast<unsigned long long>(n), n == 1 ? one : many);
}

// A segment read back within a bound, a window at a time: memory stays small whatever the file.
class SegmentReader {
 public:
  SegmentReader(int fd, uint64_t end) : fd_(fd), end_(end) {}
  uint64_t End() const { return end_; }
  // The bytes from `at`, n of them (at most kWindow), fewer at the end of what can be read.
  std::string_view At(uint64_t at, size_t n) {
    if (at >= bufAt_ && at + n <= bufAt_ + buf_.size()) return {buf_.data() + (at - bufAt_), n};
    if (at >= end_) return {};
    const size_t want = size_t(std::min<uint64_t>(std::max(n, kWindow), end_ - at));
    buf_.resize(want);
    size_t got = 0;
    while (got < want) {
      const ssize_t r = ::pread(fd_, buf_.data() + got, want - got, off_t(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {  // a read error or a file cut meanwhile: what follows is not there
        end_ = at + got;
        break;
      }
      got += size_t(r);
    }
    buf_.resize(got);
    bufAt_ = at;
    return {buf_.data(), std::min(n, got)};
  }
  // Where data may be found from `at` on: holes of a sparse file hold no record.
  uint64_t NextData(uint64_t at) const {
    const off_t d = ::lseek(fd_, off_t(at), SEEK_DATA);
    if (d < 0) return errno == ENXIO ? end_ : at;
    return std::max(at, uint64_t(d));
  }
  // The CRC of n bytes from `at`; false when they cannot all be read.
  bool Crc(uint64_t at, uint64_t n, uint32_t& crc) {
    crc = 0;
    for (uint64_t done = 0; done < n;) {
      const size_t part = size_t(std::min<uint64_t>(kWindow, n - done));
      const std::string_view bytes = At(at + done, part);
      if (bytes.size() < part) return false;
      crc = Crc32(crc, bytes);
      done += part;
    }
    return true;
  }

 private:
  int fd_;
  uint64_t end_;
  std::string buf_;
  uint64_t bufAt_ = 0;
};

struct Record {
  uint64_t at = 0;
  uint32_t len = 0;  // of the body
  uint64_t id = 0;
  uint32_t readings = 0;
  bool retain = false;
  uint16_t topicLen = 0, readerLen = 0;
  uint64_t End() const { return at + kHeader + len; }
};

// The header and fixed body at `at` as this spool writes them, with an id in [low, high); no CRC.
// `whole`: the record ends within what can be read.
bool HeaderHolds(SegmentReader& r, uint64_t at, uint64_t low, uint64_t high, Record& rec, bool whole = true) {
  const std::string_view h = r.At(at, kHeader + kFixedBody);
  if (h.size() < kHeader + kFixedBody) return false;
  rec.at = at;
  rec.len = Get<uint32_t>(h, 4);
  if (Get<uint32_t>(h, 0) != kMagic || Get<uint32_t>(h, 12) != 0 || rec.len < kFixedBody || rec.len > kMaxBody ||
      (whole && rec.End() > r.End()))
    return false;
  const std::string_view body = h.substr(kHeader);
  rec.id = Get<uint64_t>(body, 0);
  rec.readings = Get<uint32_t>(body, 8);
  rec.retain = body[12] == 1;
  rec.topicLen = Get<uint16_t>(body, 14);
  rec.readerLen = Get<uint16_t>(body, 16);
  return (body[12] == 0 || body[12] == 1) && body[13] == 0 && Get<uint16_t>(body, 18) == 0 &&
         uint64_t(kFixedBody) + rec.topicLen + rec.readerLen <= rec.len && rec.id >= low && rec.id < high;
}

bool RecordHolds(SegmentReader& r, uint64_t at, uint64_t low, uint64_t high, Record& rec) {
  uint32_t crc;
  return HeaderHolds(r, at, low, high, rec) && r.Crc(at + kHeader, rec.len, crc) &&
         crc == Get<uint32_t>(r.At(at, kHeader), 8);
}

// The next position from `from` where a whole record with an id in [low, high) starts, or the
// end. `budget`: bytes the CRC checks of candidates may still read.
uint64_t Resync(SegmentReader& r, uint64_t from, uint64_t low, uint64_t high, uint64_t& budget) {
  for (uint64_t q = from; q + kMinRecord <= r.End();) {
    if (const uint64_t data = r.NextData(q); data > q) {
      q = data;
      continue;
    }
    const std::string_view w = r.At(q, kWindow);
    if (w.size() < kMagicBytes.size()) break;
    const size_t hit = w.find(kMagicBytes);
    if (hit == std::string_view::npos) {
      q += w.size() - (kMagicBytes.size() - 1);
      continue;
    }
    const uint64_t candidate = q + hit;
    Record rec;
    if (HeaderHolds(r, candidate, low, high, rec)) {
      if (budget < rec.len) return r.End();
      budget -= rec.len;
      if (RecordHolds(r, candidate, low, high, rec)) return candidate;
    }
    q = candidate + 1;
  }
  return r.End();
}

}  // namespace

MqttSpool::~MqttSpool() { Close(); }

void MqttSpool::CloseFiles() {
  for (int* fd : {&writeFd_, &readFd_, &doneFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void MqttSpool::Close() {
  if (dirFd_ >= 0) {
    FinishSegment();
    Sync();
  }
  CloseFiles();
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  segments_.clear();
  entries_.clear();
  copies_.clear();
  doneOwed_.clear();
  doneUnsynced_.clear();
  live_ = gone_ = 0;
  liveBytes_ = 0;
  handed_ = 0;
  handCursor_ = 0;
  cachedBytes_ = 0;
  writeDirty_ = false;
}

void MqttSpool::FinishSegment() {
  if (writeFd_ < 0) return;
  if (const auto seg = segments_.find(writeFirst_); seg != segments_.end()) {
    Put<uint64_t>(seg->second.doneBuf, nextId_ | kEndMark);
    doneOwed_.insert(writeFirst_);
  }
  FlushDone();
  // On the disk before it is only read.
  if (writeDirty_) ::fdatasync(writeFd_);
  ::close(writeFd_);
  writeFd_ = -1;
  writeDirty_ = false;
}

Status MqttSpool::Open(const std::string& folder, Limits limits, DropFn onDrop, std::vector<std::string>* notes) {
  Close();
  folder_ = folder;
  limits_ = limits;
  onDrop_ = std::move(onDrop);
  lost_ = Lost{};
  nextId_ = 1;
  std::vector<std::string> ownNotes;
  std::vector<std::string>& said = notes ? *notes : ownNotes;
  // Segments small enough that a spool mostly acknowledged soon frees its disk.
  segmentLimit_ = std::clamp<uint64_t>(limits.bytes / 16, kMinSegment, kMaxSegment);
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) return PathFault(folder, errno);
  dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd_ < 0) {
    const int e = errno;
    struct stat st;
    const bool link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const char* what = link ? "a symbolic link, not a folder" : e == ENOTDIR ? "not a folder" : std::strerror(e);
    return Status::Failure(Format("%s: %s", folder.c_str(), what), e);
  }
  const int listFd = ::dup(dirFd_);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!dir) {
    const Status why = PathFault(folder, errno);
    if (listFd >= 0) ::close(listFd);
    Close();
    return why;
  }
  std::set<uint64_t> firsts, dones;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    const bool seg = name.size() == 20 && name.substr(16) == ".seg";
    const bool done = name.size() == 21 && name.substr(16) == ".done";
    if (!seg && !done) continue;
    const std::string digits(name.substr(0, 16));
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    (seg ? firsts : dones).insert(std::strtoull(digits.c_str(), nullptr, 16));
  }
  ::closedir(dir);
  // A done file whose segment is gone would mark a later segment of that name done.
  for (uint64_t first : dones) {
    if (firsts.count(first)) continue;
    const std::string name = Hex16(first) + ".done";
    if (::unlinkat(dirFd_, name.c_str(), 0) != 0 && errno != ENOENT) MoveAside(name, said, "not a regular file");
  }
  for (auto it = firsts.begin(); it != firsts.end(); ++it) {
    const uint64_t first = *it;
    if (Status loaded = LoadSegment(first, std::next(it) == firsts.end() ? 0 : *std::next(it), said); !loaded) {
      Close();
      return loaded;
    }
  }
  // A new segment never takes the name of one left in place (a folder that could not be moved).
  if (!firsts.empty()) nextId_ = std::max(nextId_, *firsts.rbegin() + 1);
  if (lost_.messages)
    said.push_back(Format("spool: %s (%s%s) lost to damage in the files a previous run left; counted as dropped",
                          Plural(lost_.messages, "message", "messages").c_str(), lost_.readingsExact ? "" : "at least ",
                          Plural(lost_.readings, "reading", "readings").c_str()));
  // Bounds lowered since the last run apply now.
  while ((live_ > limits_.messages || liveBytes_ > limits_.bytes) && DropOldestUnhanded()) {
  }
  return {};
}

void MqttSpool::MoveAside(const std::string& name, std::vector<std::string>& notes, const std::string& why) {
  const std::string aside = name + ".bad";
  if (::renameat(dirFd_, name.c_str(), dirFd_, aside.c_str()) == 0)
    notes.push_back(Format("spool %s/%s: %s: moved aside as %s", folder_.c_str(), name.c_str(), why.c_str(), aside.c_str()));
  else
    notes.push_back(Format("spool %s/%s: %s: ignored (%s)", folder_.c_str(), name.c_str(), why.c_str(), std::strerror(errno)));
}

Status MqttSpool::LoadSegment(uint64_t first, uint64_t nextFirst, std::vector<std::string>& notes) {
  const std::string base = Hex16(first), segName = base + ".seg", doneName = base + ".done";
  const std::string shown = folder_ + "/" + segName;

  // The ids already done, and the end of the segment's ids once it was finished, as far as a
  // done file of this segment can go.
  std::vector<uint64_t> done;
  uint64_t end = 0;  // 0: not known (the run writing it was killed, or its done file is lost)
  bool doneLost = false;
  if (const int fd = OpenRegular(dirFd_, doneName, O_RDONLY); fd >= 0) {
    struct stat st;
    const uint64_t size = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
    const uint64_t keep = std::min<uint64_t>(size - size % 8, (kMaxIdsPerSegment + 1) * 8);
    std::string bytes(keep, '\0');
    size_t got = 0;
    while (got < keep) {
      const ssize_t n = ::pread(fd, bytes.data() + got, keep - got, off_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    ::close(fd);
    bytes.resize(got - got % 8);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t v = Get<uint64_t>(bytes, i);
      if (v & kEndMark) end = v & ~kEndMark;
      else done.push_back(v);
    }
    // Ids appended later must follow whole ones.
    if (bytes.size() != size) {
      if (const int w = OpenRegular(dirFd_, doneName, O_WRONLY); w >= 0) {
        CutTo(w, bytes.size());
        ::close(w);
      }
    }
  } else if (errno != ENOENT) {
    if (const int e = errno; !NotARegularFile(e)) return PathFault(folder_ + "/" + doneName, e);
    MoveAside(doneName, notes, "not a regular file");
    doneLost = true;
  }
  if (end <= first) end = 0;
  std::sort(done.begin(), done.end());
  done.erase(std::unique(done.begin(), done.end()), done.end());
  auto isDone = [&](uint64_t id) { return std::binary_search(done.begin(), done.end(), id); };
  std::vector<uint64_t> lostIds;
  // The messages of ids [lo, hi) not done are lost (at most what one segment holds).
  auto loseIds = [&](uint64_t lo, uint64_t hi) {
    const size_t before = lostIds.size();
    hi = std::min(hi, lo + kMaxIdsPerSegment);
    for (uint64_t id = lo; id < hi; ++id)
      if (!isDone(id)) lostIds.push_back(id);
    return lostIds.size() - before;
  };

  const int fd = OpenRegular(dirFd_, segName, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (const int e = errno; !NotARegularFile(e)) return PathFault(shown, e);
    MoveAside(segName, notes, "not a regular file");
    if (::unlinkat(dirFd_, doneName.c_str(), 0) != 0 && errno != ENOENT) MoveAside(doneName, notes, "not a regular file");
    const uint64_t n = end ? loseIds(first, end) : 0;
    lost_.messages += n;
    lost_.readings += n;
    lost_.readingsExact = lost_.readingsExact && n == 0;
    notes.push_back(end ? Format("spool %s: %s lost", shown.c_str(), Plural(n, "message", "messages").c_str())
                        : Format("spool %s: the messages it held are lost; how many is not known", shown.c_str()));
    return {};
  }
  struct stat st;
  const uint64_t fileSize = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  SegmentReader r(fd, std::min(fileSize, kMaxSegmentFile));
  // Ids of this segment stay below its end and below the next segment's first.
  const uint64_t high = std::min(end ? end : UINT64_MAX, nextFirst ? nextFirst : UINT64_MAX);

  // Lost: the messages of ids [lo, hi) not done, with the bytes [from, to). What their records
  // still tell (readings, reader) is taken where their headers hold together; a message counts
  // one reading at least.
  auto lose = [&](uint64_t from, uint64_t to, uint64_t lo, uint64_t hi) {
    const size_t before = lostIds.size();
    loseIds(lo, hi);
    std::map<uint64_t, std::pair<uint32_t, std::string>> told;
    for (uint64_t p = from; p + kMinRecord <= to;) {
      const std::string_view h = r.At(p, kHeader);
      if (h.size() < kHeader || Get<uint32_t>(h, 0) != kMagic) break;
      const uint64_t len = Get<uint32_t>(h, 4);
      Record rec;
      if (HeaderHolds(r, p, lo, hi, rec, false) && rec.readings > 0) {
        const std::string_view reader = r.At(p + kMinRecord + rec.topicLen, rec.readerLen);
        told[rec.id] = {rec.readings, reader.size() == rec.readerLen ? std::string(reader) : std::string()};
      }
      if (len < kFixedBody || len > kMaxBody) break;
      p += kHeader + len;
    }
    uint64_t readings = 0;
    bool exact = true;
    for (size_t i = before; i < lostIds.size(); ++i) {
      const auto t = told.find(lostIds[i]);
      exact = exact && t != told.end();
      const uint64_t n = t == told.end() ? 1 : t->second.first;
      readings += n;
      if (t != told.end() && !t->second.second.empty()) lost_.readingsByReader[t->second.second] += n;
    }
    const uint64_t messages = lostIds.size() - before;
    lost_.messages += messages;
    lost_.readings += readings;
    lost_.readingsExact = lost_.readingsExact && exact;
    if (messages) return Format("%s (%s%s) lost", Plural(messages, "message", "messages").c_str(), exact ? "" : "at least ",
                                Plural(readings, "reading", "readings").c_str());
    return std::string(hi > lo ? "nothing lost: acknowledged before" : "no message in them");
  };

  std::vector<Record> found;
  uint64_t budget = kResyncBudget;
  uint64_t low = first;  // the smallest id the next record may have
  uint64_t pos = 0;
  uint64_t cutAt = UINT64_MAX;  // where the file is cut: what follows holds no record
  while (pos < r.End()) {
    Record rec;
    if (RecordHolds(r, pos, low, high, rec)) {
      found.push_back(rec);
      low = rec.id + 1;
      pos = rec.End();
      continue;
    }
    const uint64_t next = Resync(r, pos + 1, low, high, budget);
    if (next < r.End()) {
      Record after;
      HeaderHolds(r, next, low, high, after);
      const size_t before = lostIds.size();
      const std::string what = lose(pos, next, low, after.id);
      if (lostIds.size() > before)
        notes.push_back(Format("spool %s: %llu damaged bytes at %llu skipped: %s", shown.c_str(),
                               static_cast<unsigned long long>(next - pos), static_cast<unsigned long long>(pos),
                               what.c_str()));
      pos = next;
      continue;
    }
    // No whole record after this: a record a kill cut short, or damage to the end.
    uint64_t hi = end;
    if (!hi) {  // as many as the records whose headers are still there
      hi = low;
      for (uint64_t p = pos; p + kHeader <= r.End() && hi - low < kMaxIdsPerSegment; ++hi) {
        const std::string_view h = r.At(p, kHeader);
        const uint64_t len = Get<uint32_t>(h, 4);
        if (Get<uint32_t>(h, 0) != kMagic || len < kFixedBody || len > kMaxBody) break;
        p += kHeader + len;
      }
    }
    notes.push_back(Format("spool %s: %llu bytes after the last whole record cut off: %s", shown.c_str(),
                           static_cast<unsigned long long>(fileSize - pos), lose(pos, r.End(), low, hi).c_str()));
    low = std::max(low, hi);
    cutAt = pos;
    break;
  }
  if (cutAt == UINT64_MAX && fileSize > r.End()) {
    cutAt = r.End();
    notes.push_back(Format("spool %s: %llu bytes beyond what a segment holds cut off", shown.c_str(),
                           static_cast<unsigned long long>(fileSize - r.End())));
  }
  // Whole records to the end, and ids missing before the segment's end: a file cut short.
  if (end > low) {
    const size_t before = lostIds.size();
    const std::string what = lose(pos, pos, low, end);
    if (lostIds.size() > before) notes.push_back(Format("spool %s: shorter than its records: %s", shown.c_str(), what.c_str()));
  }
  if (doneLost && !found.empty())
    notes.push_back(Format("spool %s: its acknowledgements are lost: its %s may be delivered twice", shown.c_str(),
                           Plural(found.size(), "message", "messages").c_str()));

  nextId_ = std::max(nextId_, end);
  for (const Record& rec : found) nextId_ = std::max(nextId_, rec.id + 1);
  Segment seg;
  seg.size = cutAt == UINT64_MAX ? pos : cutAt;
  for (const Record& rec : found) {
    if (isDone(rec.id)) continue;
    const std::string_view names = r.At(rec.at + kMinRecord, size_t(rec.topicLen) + rec.readerLen);
    if (names.size() != size_t(rec.topicLen) + rec.readerLen) continue;  // cannot be: its CRC was read
    Pending p;
    p.id = rec.id;
    p.stream = StreamOf(names.substr(0, rec.topicLen), names.substr(rec.topicLen));
    p.readings = rec.readings;
    p.retain = rec.retain;
    p.size = uint32_t(kHeader + rec.len);
    p.at = uint32_t(rec.at);
    entries_.push_back(p);
    ++live_;
    ++seg.live;
    liveBytes_ += p.size;
  }
  ::close(fd);
  if (seg.live == 0) {
    ::unlinkat(dirFd_, segName.c_str(), 0);
    ::unlinkat(dirFd_, doneName.c_str(), 0);
    return {};
  }
  if (cutAt != UINT64_MAX) {
    if (const int w = OpenRegular(dirFd_, segName, O_WRONLY); w >= 0) {
      CutTo(w, cutAt);
      ::close(w);
    }
  }
  segments_.emplace(first, std::move(seg));
  // The lost ids are done, and the segment's end is known from now on: the next start counts
  // nothing twice.
  std::string ids;
  for (uint64_t id : lostIds) Put<uint64_t>(ids, id);
  if (!end) Put<uint64_t>(ids, low | kEndMark);
  if (!ids.empty()) (void)AppendDone(first, ids);
  return {};
}

const MqttSpool::Stream* MqttSpool::StreamOf(std::string_view topic, std::string_view reader) {
  std::string key = Format("%zu:", topic.size());
  key.append(topic);
  key.append(reader);
  auto it = streams_.find(key);
  if (it == streams_.end()) it = streams_.emplace(std::move(key), Stream{std::string(topic), std::string(reader)}).first;
  return &it->second;
}

Status MqttSpool::StartSegment(uint64_t firstId) {
  const std::string base = Hex16(firstId);
  FinishSegment();
  // A done file of this name left by anything else would mark the new records done.
  if (::unlinkat(dirFd_, (base + ".done").c_str(), 0) != 0 && errno != ENOENT) {
    const int e = errno;
    return PathFault(folder_ + "/" + base + ".done", e);
  }
  const int fd = OpenRegular(dirFd_, base + ".seg", O_RDWR | O_CREAT | O_TRUNC);
  if (fd < 0) return SegmentFault(firstId);
  writeFd_ = fd;
  writeFirst_ = firstId;
  segments_[firstId] = Segment{};
  return {};
}

Status MqttSpool::SegmentFault(uint64_t first) const {
  const int e = errno;
  return Status::Failure(Format("%s/%s.seg: %s", folder_.c_str(), Hex16(first).c_str(),
                                e == EINVAL ? "not a regular file" : std::strerror(e)),
                         e);
}

Status MqttSpool::Append(std::string_view topic, std::string_view reader, uint32_t readings, bool retain,
                         std::string_view payload, uint64_t* id) {
  const Item item{topic, reader, readings, retain, payload};
  size_t written = 0;
  Status appended = AppendSome(&item, 1, written);
  if (appended && id) *id = nextId_ - 1;
  return appended;
}

Status MqttSpool::AppendSome(const Item* items, size_t count, size_t& written) {
  written = 0;
  if (count == 0) return {};
  if (dirFd_ < 0) return Status::Failure("spool: not open");
  // Only a segment started in this run is appended to; one left by a previous run is only read.
  if (writeFd_ < 0 || segments_.empty() || segments_.rbegin()->first != writeFirst_ ||
      segments_.rbegin()->second.size >= segmentLimit_) {
    if (Status started = StartSegment(nextId_); !started) return started;
  }
  const auto cur = std::prev(segments_.end());
  Segment& seg = cur->second;

  // The records that fit in this segment and in the bounds (the oldest not handed dropped for
  // them), written with one write. The first is taken even where nothing can be dropped.
  std::string& out = record_;  // kept between calls: no allocation per round
  out.clear();
  size_t n = 0;
  uint64_t bytes = 0;
  for (; n < count; ++n) {
    const Item& it = items[n];
    if (it.payload.size() > kMaxPayload || it.topic.size() > kMaxName || it.reader.size() > kMaxName) {
      if (n > 0) break;
      return Status::Failure(Format("spool: a message of %zu bytes on a topic of %zu is more than a record holds",
                                    it.payload.size(), it.topic.size()));
    }
    const uint64_t size = RecordSize(it);
    if (n > 0 && seg.size + bytes + size > segmentLimit_) break;
    while ((live_ + n + 1 > limits_.messages || liveBytes_ + bytes + size > limits_.bytes) && DropOldestUnhanded()) {
    }
    if (n > 0 && (live_ + n + 1 > limits_.messages || liveBytes_ + bytes + size > limits_.bytes)) break;
    const size_t at = out.size();
    Put<uint32_t>(out, kMagic);
    Put<uint32_t>(out, uint32_t(size - kHeader));
    Put<uint32_t>(out, 0);
    Put<uint32_t>(out, 0);
    Put<uint64_t>(out, nextId_ + n);
    Put<uint32_t>(out, it.readings);
    out += char(it.retain ? 1 : 0);
    out += '\0';
    Put<uint16_t>(out, uint16_t(it.topic.size()));
    Put<uint16_t>(out, uint16_t(it.reader.size()));
    Put<uint16_t>(out, 0);
    out.append(it.topic);
    out.append(it.reader);
    out.append(it.payload);
    const uint32_t crc = Crc32(0, std::string_view(out).substr(at + kHeader));
    std::memcpy(out.data() + at + 8, &crc, 4);
    bytes += size;
  }

  if (!WriteAllAt(writeFd_, out, seg.size)) {
    const int e = errno;
    CutTo(writeFd_, seg.size);  // no half record left behind
    return PathFault(folder_ + "/" + Hex16(cur->first) + ".seg", e);
  }
  const Stream* stream = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const Item& it = items[i];
    if (!stream || stream->topic != it.topic || stream->reader != it.reader) stream = StreamOf(it.topic, it.reader);
    Pending p;
    p.id = nextId_;
    p.stream = stream;
    p.readings = it.readings;
    p.retain = it.retain;
    p.size = uint32_t(RecordSize(it));
    p.at = uint32_t(seg.size);
    if (cachedBytes_ + it.payload.size() <= kPayloadCache && !it.payload.empty()) {
      copies_.emplace(p.id, std::string(it.payload));
      cachedBytes_ += it.payload.size();
    }
    seg.size += p.size;
    ++seg.live;
    liveBytes_ += p.size;
    entries_.push_back(p);
    ++live_;
    ++nextId_;
  }
  writeDirty_ = true;
  written = n;
  return {};
}

size_t MqttSpool::IndexOf(uint64_t id) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const Pending& p, uint64_t v) { return p.id < v; });
  return it != entries_.end() && it->id == id ? size_t(it - entries_.begin()) : entries_.size();
}

const MqttSpool::Pending* MqttSpool::Find(uint64_t id) const {
  const size_t i = IndexOf(id);
  return i < entries_.size() && !entries_[i].gone ? &entries_[i] : nullptr;
}

MqttSpool::SegmentIt MqttSpool::SegmentOf(uint64_t id) {
  auto it = segments_.upper_bound(id);
  return it == segments_.begin() ? segments_.end() : std::prev(it);
}

MqttSpool::Pending* MqttSpool::NextToHand() {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), handCursor_,
                             [](const Pending& p, uint64_t v) { return p.id < v; });
  for (; it != entries_.end(); ++it) {
    if (!it->gone && !it->handed) return &*it;
    handCursor_ = it->id + 1;
  }
  return nullptr;
}

Status MqttSpool::ReadFd(uint64_t first, int& fd) {
  if (writeFd_ >= 0 && first == writeFirst_) {
    fd = writeFd_;
    return {};
  }
  if (readFd_ < 0 || first != readFirst_) {
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = OpenRegular(dirFd_, Hex16(first) + ".seg", O_RDONLY);
    if (readFd_ < 0) return SegmentFault(first);
    readFirst_ = first;
  }
  fd = readFd_;
  return {};
}

Status MqttSpool::ReadPayload(const Pending& p, std::string& payload) {
  if (const auto c = copies_.find(p.id); c != copies_.end()) {
    payload = c->second;
    return {};
  }
  const uint64_t head = kHeader + kFixedBody + p.Topic().size() + p.Reader().size();
  payload.resize(p.size - head);
  if (payload.empty()) return {};
  const auto seg = SegmentOf(p.id);
  if (seg == segments_.end()) return Status::Failure("spool: segment missing");
  int fd = -1;
  if (Status opened = ReadFd(seg->first, fd); !opened) return opened;
  size_t got = 0;
  while (got < payload.size()) {
    const ssize_t n = ::pread(fd, payload.data() + got, payload.size() - got, off_t(p.at + head + got));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      const int e = n < 0 ? errno : 0;
      return Status::Failure(Format("%s/%s.seg: %s", folder_.c_str(), Hex16(seg->first).c_str(),
                                    e ? std::strerror(e) : "shorter than its records"),
                             e);
    }
    got += size_t(n);
  }
  return {};
}

Status MqttSpool::TakePayload(Pending& p, std::string& payload) {
  const auto c = copies_.find(p.id);
  if (c == copies_.end()) return ReadPayload(p, payload);
  cachedBytes_ -= std::min(cachedBytes_, uint64_t(c->second.size()));
  payload = std::move(c->second);
  copies_.erase(c);  // read from the segment from now on, should it be needed again
  return {};
}

void MqttSpool::MarkHanded(uint64_t id) {
  const size_t i = IndexOf(id);
  if (i >= entries_.size() || entries_[i].gone || entries_[i].handed) return;
  entries_[i].handed = true;
  ++handed_;
  if (const auto c = copies_.find(id); c != copies_.end()) {
    cachedBytes_ -= std::min(cachedBytes_, uint64_t(c->second.size()));
    copies_.erase(c);
  }
}

void MqttSpool::UnhandAll() {
  for (Pending& p : entries_) p.handed = false;
  handed_ = 0;
  handCursor_ = 0;
}

void MqttSpool::Done(uint64_t id) {
  const size_t i = IndexOf(id);
  if (i < entries_.size() && !entries_[i].gone) Forget(i);
}

bool MqttSpool::DropOldestUnhanded() {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), handCursor_,
                             [](const Pending& p, uint64_t v) { return p.id < v; });
  for (; it != entries_.end(); ++it) {
    if (it->gone || it->handed) continue;
    if (onDrop_) onDrop_(*it);
    Forget(size_t(it - entries_.begin()));
    return true;
  }
  return false;
}

void MqttSpool::Forget(size_t index) {
  Pending& p = entries_[index];
  const auto seg = SegmentOf(p.id);
  if (seg != segments_.end()) {
    Put<uint64_t>(seg->second.doneBuf, p.id);
    doneOwed_.insert(seg->first);
    if (seg->second.live) --seg->second.live;
  }
  liveBytes_ -= std::min(liveBytes_, uint64_t(p.size));
  if (const auto c = copies_.find(p.id); c != copies_.end()) {
    cachedBytes_ -= std::min(cachedBytes_, uint64_t(c->second.size()));
    copies_.erase(c);
  }
  if (p.handed && handed_) --handed_;
  p.gone = true;
  --live_;
  ++gone_;
  // Done entries leave the front at once; those between live ones once they outnumber them.
  while (!entries_.empty() && entries_.front().gone) {
    entries_.pop_front();
    --gone_;
  }
  if (gone_ > 4096 && gone_ > live_) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Pending& e) { return e.gone; }),
                   entries_.end());
    gone_ = 0;
  }
  if (seg != segments_.end() && seg->second.live == 0) {
    const bool current = writeFd_ >= 0 && seg->first == writeFirst_;
    if (!current || seg->second.size >= segmentLimit_) RemoveSegment(seg);
  }
}

void MqttSpool::RemoveSegment(SegmentIt it) {
  const uint64_t first = it->first;
  if (writeFd_ >= 0 && first == writeFirst_) {
    ::close(writeFd_);
    writeFd_ = -1;
    writeDirty_ = false;
  }
  if (readFd_ >= 0 && first == readFirst_) {
    ::close(readFd_);
    readFd_ = -1;
  }
  if (doneFd_ >= 0 && first == doneFirst_) {
    ::close(doneFd_);
    doneFd_ = -1;
  }
  const std::string base = Hex16(first);
  ::unlinkat(dirFd_, (base + ".seg").c_str(), 0);
  ::unlinkat(dirFd_, (base + ".done").c_str(), 0);
  doneOwed_.erase(first);
  doneUnsynced_.erase(first);
  segments_.erase(it);
}

bool MqttSpool::AppendDone(uint64_t first, std::string_view ids) {
  if (doneFd_ < 0 || first != doneFirst_) {
    if (doneFd_ >= 0) ::close(doneFd_);
    doneFd_ = OpenRegular(dirFd_, Hex16(first) + ".done", O_WRONLY | O_CREAT | O_APPEND);
    if (doneFd_ < 0) return false;
    doneFirst_ = first;
  }
  doneUnsynced_.insert(first);
  return WriteAll(doneFd_, ids);
}

void MqttSpool::FlushDone() {
  for (uint64_t first : doneOwed_) {
    const auto seg = segments_.find(first);
    if (seg == segments_.end() || seg->second.doneBuf.empty()) continue;
    // A failed write leaves the records to be sent again after a restart: duplicates, not a loss.
    (void)AppendDone(first, seg->second.doneBuf);
    seg->second.doneBuf.clear();
  }
  doneOwed_.clear();
}

void MqttSpool::Sync() {
  if (dirFd_ < 0) return;
  FlushDone();
  if (writeFd_ >= 0 && writeDirty_) ::fdatasync(writeFd_);
  writeDirty_ = false;
  for (uint64_t first : doneUnsynced_) {
    if (doneFd_ >= 0 && first == doneFirst_) {
      ::fdatasync(doneFd_);
    } else if (const int fd = OpenRegular(dirFd_, Hex16(first) + ".done", O_WRONLY); fd >= 0) {
      ::fdatasync(fd);
      ::close(fd);
    }
  }
  doneUnsynced_.clear();
}

}  // namespace koru
