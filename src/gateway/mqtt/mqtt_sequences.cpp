#include "mqtt_sequences.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text.h"

namespace koru {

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

MqttSequences::~MqttSequences() {
  for (auto& [name, p] : counters_) ::munmap(p, sizeof(uint64_t));
}

bool MqttSequences::Open(const std::string& folder, std::string& error) {
  folder_ = folder;
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
    error = Format("%s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

uint64_t* MqttSequences::Counter(std::string_view reader) {
  if (auto it = counters_.find(reader); it != counters_.end()) return it->second;
  const std::string path = folder_ + "/" + MqttFileNameOf(reader);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return nullptr;
  struct stat st;
  void* map = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && (st.st_size >= off_t(sizeof(uint64_t)) || ::ftruncate(fd, sizeof(uint64_t)) == 0))
    map = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return nullptr;
  auto* p = static_cast<uint64_t*>(map);
  counters_.emplace(std::string(reader), p);
  return p;
}

uint64_t& MqttSequences::Slot(std::string_view reader) {
  if (uint64_t* p = Counter(reader)) return *p;
  // A counter whose file failed lives in memory (map nodes do not move).
  auto it = fallback_.find(reader);
  if (it == fallback_.end()) it = fallback_.emplace(std::string(reader), 0).first;
  return it->second;
}

}  // namespace koru
