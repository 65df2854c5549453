#pragma once
// The readers' sequence counters: the number of each reading published, kept across runs.
//
// A reader's numbers belong to an epoch, the time (ms since 1970, UTC) its counter started. In
// an epoch a number is never given twice, across runs and kills. A counter that cannot be taken
// up again exactly (deleted, damaged, replaced, behind after the machine stopped, or never on
// the disk for want of space) goes on in a new epoch, journalled, so that a consumer keyed on
// (epoch, seq) sees the break rather than dropping the new readings as seen before.
//
// Each counter is a file of its own holding two copies of one record (epoch, last number, state,
// a check over them), mapped in memory: a number taken is in the page cache at once, so a
// process killed right after still never hands it out again, and taking one costs no system
// call. The file's blocks are allocated and written before it is mapped, so that no store into
// the mapping can fault for want of space; a counter whose file cannot be had is kept in memory
// for the run, in an epoch of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "log_priority.h"
#include "status.h"

namespace koru {

class MqttSequences {
 public:
  using LogFn = std::function<void(Priority priority, std::string_view line)>;

  // One copy of a counter as the file holds it.
  struct Record {
    char magic[8];
    uint64_t epoch;
    uint64_t seq;
    uint64_t state;  // kOpen while a process holds it
    uint8_t boot[16];  // the boot of the machine that opened it last
    uint64_t check;
  };
  static constexpr uint64_t kOpen = 1;
  static constexpr size_t kFileSize = 1024;
  static constexpr size_t kSecondCopy = 512;  // another sector than the first

  struct Counter {
    uint64_t epoch = 0;
    uint64_t last = 0;  // the last number given (0: none); the next is one more
    // The file's two copies, mapped; null when the counter is kept in memory only.
    Record* copies[2] = {nullptr, nullptr};
    uint64_t base = 0;  // the check of the record's fields but seq
  };

  MqttSequences() = default;
  ~MqttSequences() { Close(); }
  MqttSequences(const MqttSequences&) = delete;
  MqttSequences& operator=(const MqttSequences&) = delete;

  // Counters in `folder` (created when missing). Never fails: what cannot be kept on the disk is
  // kept in memory and said through log.
  void Open(const std::string& folder, LogFn log);
  // Marks every file as closed cleanly and unmaps it; the counters are forgotten.
  void Close();
  // The reader's counter, taken up from its file at the first call. The reference stays valid,
  // and that reader's, until Close.
  Counter& Slot(std::string_view reader);
  uint64_t Next(std::string_view reader) { return Next(Slot(reader)); }
  static uint64_t Next(Counter& c) { return Advance(c, 1); }
  // `count` numbers used up at once (readings that never reached the output); the last of them.
  static uint64_t Advance(Counter& c, uint64_t count) {
    const uint64_t n = c.last += count;
    if (c.copies[0]) {
      const uint64_t check = Check(c.base, n);
      c.copies[0]->seq = n;
      c.copies[0]->check = check;
      // A kill between the two leaves one whole copy: the stores are not interleaved.
      std::atomic_signal_fence(std::memory_order_seq_cst);
      c.copies[1]->seq = n;
      c.copies[1]->check = check;
    }
    return n;
  }

  static uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  static uint64_t Check(uint64_t base, uint64_t seq) { return Mix(base ^ Mix(seq)); }
  static uint64_t Base(const Record& r);
  // The file's bytes for a record (both copies).
  static std::string FileBytes(Record r);
  static Record MakeRecord(uint64_t epoch, uint64_t seq, uint64_t state, const uint8_t boot[16]);

 private:
  struct Found;
  Counter Load(const std::string& reader);
  Status Create(const std::string& name, Counter& c);
  Status MoveAside(const std::string& name, bool directory);
  Status Map(int fd, Counter& c);
  uint64_t NewEpoch(uint64_t above);
  void Say(Priority priority, const std::string& line) const;

  std::string folder_;
  int dir_ = -1;
  LogFn log_;
  uint8_t boot_[16] = {};
  uint64_t lastEpoch_ = 0;
  std::map<std::string, Counter, std::less<>> counters_;  // nodes do not move
};

// A file name for any byte text: letters, digits, '-' and '_' kept, anything else as %XX.
std::string MqttFileNameOf(std::string_view name);

}  // namespace koru
