#pragma once
// KVR parameter duplication: Alt+R reads the parameters of one KVR into the table, Alt+W
// writes them onto another and commits them. One order every 100 ms step (timer 1302) until
// its answer comes or its attempts run out.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "reader_view.h"

namespace koru {

struct DuplicationEntry {
  uint32_t value3 = 0;  // entries of size 3
  uint8_t value1 = 0;   // entries of size 1
  uint8_t readCode = 0;   // 0: cannot be read
  uint8_t writeCode = 0;  // 0: cannot be written
  std::string name;
  int size = 1;  // value bytes, 1 or 3
  bool included = true;
  bool answered = false;
};

struct DuplicationTable {
  static constexpr int kEntries = 100;
  static constexpr int kDefined = 31;
  std::array<DuplicationEntry, kEntries> entries;
  int count = 0;
  // Resets all entries and fills in the defined ones; "Register Changes" carries commitValue.
  void Rebuild(uint8_t commitValue);
};

class KvrDuplication {
 public:
  static constexpr int kAttempts = 5;
  static constexpr int kStepMs = 100;

  explicit KvrDuplication(const ReaderView& view) : v_(view) {}

  void OnReadCommand();   // 1300, Alt+R
  void OnWriteCommand();  // 1301, Alt+W
  // Timer 1302 expiry: stops the timer, then steps.
  void OnTimer();
  void StepDuplication(bool start);
  // A frame received in reader mode KVR while a read or a write is in progress.
  void HandleDuplicationAnswer(std::string_view frame);
  // A new connection: an operation cut off by the disconnection is over.
  void OnConnectionOpened();

  bool InProgress() const { return reading_ || writing_; }
  // A parameter read (Alt+R) or write (Alt+W) is running.
  bool Reading() const { return reading_; }
  bool Writing() const { return writing_; }
  bool parametersRead() const { return parametersRead_; }
  const DuplicationTable& table() const { return table_; }
  int currentIndex() const { return index_; }
  const std::string& pendingOrder() const { return pendingOrder_; }
  const std::string& expectedAnswer() const { return expectedAnswer_; }

 private:
  void Finish(bool reading);
  void Abort(bool reading);
  void Transmit(const std::string& order);
  uint8_t CommitValue() const;

  ReaderView v_;
  DuplicationTable table_;
  int index_ = 0;
  int retries_ = 0;
  bool parametersRead_ = false;
  bool reading_ = false, writing_ = false;
  std::string pendingOrder_;
  std::string expectedAnswer_;
};

}  // namespace koru
