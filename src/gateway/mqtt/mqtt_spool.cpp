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

constexpr uint32_t kMagic = 0x3151'4D4B;  // "KMQ1" read little-endian
constexpr size_t kHeader = 16;            // magic, body length, CRC, zero
constexpr size_t kFixedBody = 20;         // id, readings, flags, 0, topic length, reader length, 0

uint64_t RecordSize(const MqttSpool::Item& item) {
  return kHeader + kFixedBody + item.topic.size() + item.reader.size() + item.payload.size();
}

uint32_t Crc32(std::string_view data) {
  return uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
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

bool ReadFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return true;
}

std::string Hex16(uint64_t v) { return Format("%016llx", static_cast<unsigned long long>(v)); }

}  // namespace

MqttSpool::~MqttSpool() { Close(); }

void MqttSpool::Close() {
  Sync();
  for (auto& [id, s] : segments_) {
    if (s.fd >= 0) ::close(s.fd);
    if (s.doneFd >= 0) ::close(s.doneFd);
  }
  segments_.clear();
  pending_.clear();
  liveBytes_ = 0;
  handed_ = 0;
  handCursor_ = 0;
  cachedBytes_ = 0;
}

bool MqttSpool::Open(const std::string& folder, Limits limits, DropFn onDrop, std::string& error,
                     std::vector<std::string>* notes) {
  Close();
  folder_ = folder;
  limits_ = limits;
  onDrop_ = std::move(onDrop);
  // Segments small enough that a spool mostly acknowledged soon frees its disk.
  segmentLimit_ = std::clamp<uint64_t>(limits.bytes / 16, 64 * 1024, 4u << 20);
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
    error = Format("%s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    error = Format("%s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  std::set<uint64_t> firsts;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != 20 || name.compare(16, 4, ".seg") != 0) continue;
    const std::string digits = name.substr(0, 16);
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, 16);
    if (end && *end == '\0') firsts.insert(v);
  }
  ::closedir(dir);
  for (uint64_t first : firsts)
    if (!LoadSegment(first, notes, error)) return false;
  // Bounds lowered since the last run apply now.
  while ((pending_.size() > limits_.messages || liveBytes_ > limits_.bytes) && DropOldestUnhanded()) {
  }
  firstOfRun_ = nextId_;
  return true;
}

bool MqttSpool::LoadSegment(uint64_t firstId, std::vector<std::string>* notes, std::string& error) {
  const std::string base = folder_ + "/" + Hex16(firstId);
  std::string data, done;
  if (!ReadFile(base + ".seg", data) || !ReadFile(base + ".done", done)) {
    error = Format("%s: %s", base.c_str(), std::strerror(errno));
    return false;
  }
  std::set<uint64_t> doneIds;
  for (size_t i = 0; i + 8 <= done.size(); i += 8) doneIds.insert(Get<uint64_t>(done, i));

  Segment seg;
  seg.path = base;
  size_t at = 0;
  std::vector<Pending> found;
  while (at < data.size()) {
    if (data.size() - at < kHeader) break;
    const uint32_t magic = Get<uint32_t>(data, at), len = Get<uint32_t>(data, at + 4), crc = Get<uint32_t>(data, at + 8);
    if (magic != kMagic || len < kFixedBody || data.size() - at - kHeader < len) break;
    const std::string_view body(data.data() + at + kHeader, len);
    if (Crc32(body) != crc) break;
    const uint16_t topicLen = Get<uint16_t>(body, 14), readerLen = Get<uint16_t>(body, 16);
    if (size_t(kFixedBody) + topicLen + readerLen > len) break;
    Pending p;
    p.id = Get<uint64_t>(body, 0);
    p.readings = Get<uint32_t>(body, 8);
    p.retain = body[12] & 1;
    p.topic = Name(body.substr(kFixedBody, topicLen));
    p.reader = Name(body.substr(kFixedBody + topicLen, readerLen));
    p.size = kHeader + len;
    p.segment = firstId;
    p.payloadAt = at + kHeader + kFixedBody + topicLen + readerLen;
    p.payloadSize = uint32_t(len - kFixedBody - topicLen - readerLen);
    found.push_back(std::move(p));
    at += kHeader + len;
  }
  if (at < data.size()) {
    // The tail a kill cut short (or garbage): the records before it are kept.
    if (::truncate((base + ".seg").c_str(), off_t(at)) != 0) {
      error = Format("%s.seg: %s", base.c_str(), std::strerror(errno));
      return false;
    }
    if (notes)
      notes->push_back(Format("spool %s.seg: %zu bytes of an unfinished record cut off", base.c_str(), data.size() - at));
  }
  seg.size = at;
  for (Pending& p : found) {
    nextId_ = std::max(nextId_, p.id + 1);
    if (doneIds.count(p.id)) continue;
    ++seg.live;
    liveBytes_ += p.size;
    pending_.emplace(p.id, std::move(p));
  }
  if (seg.live == 0) {
    ::unlink((base + ".seg").c_str());
    ::unlink((base + ".done").c_str());
    return true;
  }
  seg.fd = ::open((base + ".seg").c_str(), O_RDWR | O_CLOEXEC);
  seg.doneFd = ::open((base + ".done").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (seg.fd < 0 || seg.doneFd < 0) {
    error = Format("%s: %s", base.c_str(), std::strerror(errno));
    if (seg.fd >= 0) ::close(seg.fd);
    if (seg.doneFd >= 0) ::close(seg.doneFd);
    return false;
  }
  // A half-written id at the end of the done file would shift every later one.
  if (done.size() % 8) (void)::ftruncate(seg.doneFd, off_t(done.size() - done.size() % 8));
  segments_.emplace(firstId, std::move(seg));
  return true;
}

bool MqttSpool::StartSegment(uint64_t firstId, std::string& error) {
  Segment seg;
  seg.path = folder_ + "/" + Hex16(firstId);
  seg.fd = ::open((seg.path + ".seg").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  seg.doneFd = ::open((seg.path + ".done").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0640);
  if (seg.fd < 0 || seg.doneFd < 0) {
    error = Format("%s: %s", seg.path.c_str(), std::strerror(errno));
    if (seg.fd >= 0) ::close(seg.fd);
    if (seg.doneFd >= 0) ::close(seg.doneFd);
    ::unlink((seg.path + ".seg").c_str());
    ::unlink((seg.path + ".done").c_str());
    return false;
  }
  segments_.emplace(firstId, std::move(seg));
  return true;
}

uint64_t MqttSpool::Append(std::string_view topic, std::string_view reader, uint32_t readings, bool retain,
                           std::string_view payload, std::string& error) {
  const Item item{topic, reader, readings, retain, payload};
  return AppendSome(&item, 1, error) == 1 ? nextId_ - 1 : 0;
}

size_t MqttSpool::AppendSome(const Item* items, size_t count, std::string& error) {
  if (count == 0) return 0;
  // Only a segment started in this run is appended to; one left by a previous run is only read.
  auto cur = segments_.empty() ? segments_.end() : std::prev(segments_.end());
  if (cur == segments_.end() || cur->first < firstOfRun_ || cur->second.size >= segmentLimit_) {
    if (!StartSegment(nextId_, error)) return 0;
    cur = std::prev(segments_.end());
  }
  Segment& seg = cur->second;

  // The records that fit in this segment and in the bounds (the oldest not handed dropped for
  // them), written with one write. The first is taken even where nothing can be dropped.
  std::string& out = record_;  // kept between calls: no allocation per round
  out.clear();
  size_t n = 0;
  uint64_t bytes = 0;
  for (; n < count; ++n) {
    const Item& it = items[n];
    const uint64_t size = RecordSize(it);
    if (n > 0 && seg.size + bytes + size > segmentLimit_) break;
    while ((pending_.size() + n + 1 > limits_.messages || liveBytes_ + bytes + size > limits_.bytes) &&
           DropOldestUnhanded()) {
    }
    if (n > 0 && (pending_.size() + n + 1 > limits_.messages || liveBytes_ + bytes + size > limits_.bytes)) break;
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
    const uint32_t crc = Crc32(std::string_view(out).substr(at + kHeader));
    std::memcpy(out.data() + at + 8, &crc, 4);
    bytes += size;
  }

  if (!WriteAllAt(seg.fd, out, seg.size)) {
    error = Format("%s.seg: %s", seg.path.c_str(), std::strerror(errno));
    (void)::ftruncate(seg.fd, off_t(seg.size));  // no half record left behind
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    const Item& it = items[i];
    const uint64_t size = RecordSize(it);
    Pending p;
    p.id = nextId_;
    p.topic = Name(it.topic);
    p.reader = Name(it.reader);
    p.readings = it.readings;
    p.retain = it.retain;
    p.size = size;
    p.segment = cur->first;
    p.payloadAt = seg.size + kHeader + kFixedBody + it.topic.size() + it.reader.size();
    p.payloadSize = uint32_t(it.payload.size());
    if (cachedBytes_ + it.payload.size() <= kPayloadCache) {
      p.payload.assign(it.payload);
      cachedBytes_ += it.payload.size();
    }
    seg.size += size;
    ++seg.live;
    liveBytes_ += size;
    pending_.emplace(nextId_, std::move(p));
    ++nextId_;
  }
  seg.dirty = true;
  return n;
}

std::string_view MqttSpool::Name(std::string_view text) {
  auto it = names_.find(text);
  if (it == names_.end()) it = names_.emplace(text).first;
  return *it;
}

MqttSpool::Pending* MqttSpool::NextToHand() {
  for (auto it = pending_.lower_bound(handCursor_); it != pending_.end(); ++it) {
    if (!it->second.handed) return &it->second;
    handCursor_ = it->first + 1;
  }
  return nullptr;
}

bool MqttSpool::ReadPayload(const Pending& p, std::string& payload, std::string& error) {
  if (p.payload.size() == p.payloadSize) {  // the copy, or an empty payload
    payload = p.payload;
    return true;
  }
  auto it = segments_.find(p.segment);
  if (it == segments_.end()) {
    error = "spool: segment missing";
    return false;
  }
  payload.resize(p.payloadSize);
  size_t got = 0;
  while (got < p.payloadSize) {
    const ssize_t n = ::pread(it->second.fd, payload.data() + got, p.payloadSize - got, off_t(p.payloadAt + got));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      error = Format("%s.seg: %s", it->second.path.c_str(), n < 0 ? std::strerror(errno) : "shorter than its records");
      return false;
    }
    got += size_t(n);
  }
  return true;
}

bool MqttSpool::TakePayload(Pending& p, std::string& payload, std::string& error) {
  if (p.payload.empty() || p.payload.size() != p.payloadSize) return ReadPayload(p, payload, error);
  cachedBytes_ -= std::min(cachedBytes_, uint64_t(p.payload.size()));
  payload = std::move(p.payload);
  p.payload = std::string();  // read from the segment from now on, should it be needed again
  return true;
}

void MqttSpool::MarkHanded(uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end() || it->second.handed) return;
  it->second.handed = true;
  ++handed_;
  cachedBytes_ -= std::min(cachedBytes_, uint64_t(it->second.payload.size()));
  std::string().swap(it->second.payload);
}

void MqttSpool::UnhandAll() {
  for (auto& [id, p] : pending_) p.handed = false;
  handed_ = 0;
  handCursor_ = 0;
}

void MqttSpool::Done(uint64_t id) {
  auto it = pending_.find(id);
  if (it != pending_.end()) Forget(it);
}

bool MqttSpool::DropOldestUnhanded() {
  for (auto it = pending_.lower_bound(handCursor_); it != pending_.end(); ++it) {
    if (it->second.handed) continue;
    if (onDrop_) onDrop_(it->second);
    Forget(it);
    return true;
  }
  return false;
}

void MqttSpool::Forget(std::map<uint64_t, Pending>::iterator it) {
  const Pending& p = it->second;
  auto seg = segments_.find(p.segment);
  if (seg != segments_.end()) {
    char b[8];
    std::memcpy(b, &p.id, 8);
    seg->second.doneBuf.append(b, 8);
    if (seg->second.live) --seg->second.live;
  }
  liveBytes_ -= std::min(liveBytes_, p.size);
  cachedBytes_ -= std::min(cachedBytes_, uint64_t(p.payload.size()));
  if (p.handed && handed_) --handed_;
  pending_.erase(it);
  if (seg != segments_.end() && seg->second.live == 0) {
    const bool current = std::next(seg) == segments_.end() && seg->first >= firstOfRun_;
    if (!current || seg->second.size >= segmentLimit_) RemoveSegment(seg);
  }
}

void MqttSpool::RemoveSegment(std::map<uint64_t, Segment>::iterator it) {
  Segment& s = it->second;
  if (s.fd >= 0) ::close(s.fd);
  if (s.doneFd >= 0) ::close(s.doneFd);
  ::unlink((s.path + ".seg").c_str());
  ::unlink((s.path + ".done").c_str());
  segments_.erase(it);
}

void MqttSpool::FlushDone() {
  for (auto& [id, s] : segments_) {
    if (s.doneBuf.empty()) continue;
    // A failed write leaves the records to be sent again after a restart: duplicates, not a loss.
    (void)WriteAll(s.doneFd, s.doneBuf);
    s.doneBuf.clear();
    s.dirty = true;
  }
}

void MqttSpool::Sync() {
  FlushDone();
  for (auto& [id, s] : segments_) {
    if (!s.dirty) continue;
    if (s.fd >= 0) ::fdatasync(s.fd);
    if (s.doneFd >= 0) ::fdatasync(s.doneFd);
    s.dirty = false;
  }
}

}  // namespace koru
