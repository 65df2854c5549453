#pragma once
// The readers' sequence counters: the number of each reading published, kept across runs.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace koru {

// One counter per reader in a file of its own, mapped in memory: a number taken is on the page
// cache at once, so that a process killed right after still never hands it out again.
class MqttSequences {
 public:
  ~MqttSequences();
  bool Open(const std::string& folder, std::string& error);
  // The reader's counter: the last number given (0: none); the next is one more. The
  // reference stays valid until the object is destroyed.
  uint64_t& Slot(std::string_view reader);
  uint64_t Next(std::string_view reader) { return ++Slot(reader); }

 private:
  uint64_t* Counter(std::string_view reader);
  std::string folder_;
  std::map<std::string, uint64_t*, std::less<>> counters_;
  std::map<std::string, uint64_t, std::less<>> fallback_;  // a counter whose file failed
};

// A file name for any byte text: letters, digits, '-' and '_' kept, anything else as %XX.
std::string MqttFileNameOf(std::string_view name);

}  // namespace koru
