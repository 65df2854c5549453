/*
 * Copies the parameters of one KVR reader onto another by sending one ASCII order per parameter
 * and checking each answer. DuplicationTable holds the codes and sizes plus the values a read
 * stores. KvrDuplication walks the table with index_ and retries_: StepDuplication sends an order,
 * HandleDuplicationAnswer records a matching answer, and only the next tick of the step timer
 * moves on. A write is refused until a read has finished, because it sends what the read stored;
 * reading_ and writing_ route KVR frames here, and OnConnectionOpened clears both.
 */
#include "duplication.h"

#include "colour.h"
#include "hex_value.h"
#include "ids.h"
#include "text.h"

namespace koru {
namespace {

using reader_text::HexPrefixValue;
using reader_text::Slice;

// One parameter as the walk sees it: the code byte of its read order, that of its write order, its
// value size in bytes and whether the walk visits it.
struct DefinedEntry {
  const char* name;
  uint8_t readCode;
  uint8_t writeCode;
  int size;
  bool included;
};

// The parameters a duplication copies, in the order they are read and written. The reader
// identifier and the RS232 speed stay those of the target; "Register Changes" goes last and
// makes the KVR keep the new values.
constexpr DefinedEntry kDefinedEntries[DuplicationTable::kDefined] = {
    {"Operating Mode", 0x01, 0x02, 1, true},
    {"Output Type", 0x03, 0x04, 1, true},
    {"Stack Timeout", 0x05, 0x06, 1, true},
    {"Receiver ID", 0x09, 0x19, 1, false},
    {"Reception Level ch 1", 0x0B, 0x0C, 1, true},
    {"Radio Frame Format", 0x10, 0x11, 1, true},
    {"UART RS232 Speed", 0x12, 0x13, 1, false},
    {"RS232 Format", 0x14, 0x15, 1, true},
    {"Answer Delay", 0x16, 0x17, 1, true},
    {"Redondancy Level", 0x1C, 0x1D, 1, true},
    {"Differential Mode", 0x24, 0x25, 1, true},
    {"Differential Threshold", 0x26, 0x27, 1, true},
    {"Channel 1 Attennuation", 0x28, 0x29, 1, true},
    {"Channel 2 Attennuation", 0x2A, 0x2B, 1, true},
    {"Event Send Time", 0x2C, 0x2D, 1, true},
    {"Signal Event presence", 0x2E, 0x2F, 1, true},
    {"Test Tag ID", 0xF0, 0xF1, 3, true},
    {"Delta Checksum Test Tag", 0x82, 0x83, 1, true},
    {"ID Rec Chann. 1 Test Tag", 0x84, 0x85, 1, true},
    {"ID Rec Chann. 2 Test Tag", 0x86, 0x87, 1, true},
    {"Language", 0x9E, 0x9F, 1, true},
    {"ID Filtering High", 0xF2, 0xF3, 3, true},
    {"ID Filtering Low", 0xF4, 0xF5, 3, true},
    {"Delta Checksum", 0xC0, 0xC1, 1, true},
    {"Checksum Length", 0xC2, 0xC3, 1, true},
    {"Reception Level ch 2", 0xC4, 0xC5, 1, true},
    {"Debug Mode", 0xC6, 0xC7, 1, true},
    {"Timeout GPRSOK", 0xC8, 0xC9, 1, true},
    {"UART RS232 Parity", 0xCA, 0xCB, 1, true},
    {"Parking Frames", 0xCC, 0xCD, 1, true},
    {"Register Changes", 0x00, 0x9B, 1, true},
};
// Index 30, the last defined entry; its write is the commit, and the defaulted entry after it ends
// a write.
constexpr int kRegisterChanges = DuplicationTable::kDefined - 1;

constexpr uint8_t kReaderId = 0x01;  // the orders always address reader 01

constexpr Colour kSystem = colours::kHelpGrey;          // RGB(64,64,64)
constexpr Colour kEcho = colours::kDuplicationGrey;     // RGB(128,128,128)

}  // namespace

// Entries past kDefined stay defaulted, with read and write codes 0, which StepDuplication takes
// as the end of the table.
void DuplicationTable::Rebuild(uint8_t commitValue) {
  for (auto& e : entries) e = DuplicationEntry{};
  for (int i = 0; i < kDefined; ++i) {
    const DefinedEntry& d = kDefinedEntries[i];
    DuplicationEntry& e = entries[i];
    e.name = d.name;
    e.readCode = d.readCode;
    e.writeCode = d.writeCode;
    e.size = d.size;
    e.included = d.included;
  }
  entries[kRegisterChanges].value1 = commitValue;
  count = kDefined;
}



// Only the low byte of the hexadecimal prefix counts: a commit text of "123" gives 0x123 and sends
// 0x23.
uint8_t KvrDuplication::CommitValue() const {
  return uint8_t(HexPrefixValue(v_.commitValue) & 0xFF);
}

void KvrDuplication::OnReadCommand() {
  if (v_.display.readerMode != kKvr) return;
  if (!v_.display.connected) {
    v_.dialogs.MessageBox("Error: Reader Disconnected!");
    return;
  }
  table_.Rebuild(CommitValue());
  reading_ = true;
  // A write still running would keep the KVR frames away from the decoder after this read.
  writing_ = false;
  parametersRead_ = false;
  v_.window.AppendToConsole("", kSystem, false, true);
  v_.window.AppendToConsole("KVR Parameters Reading ...", kSystem, false, true);
  StepDuplication(true);
}

void KvrDuplication::OnWriteCommand() {
  if (v_.display.readerMode != kKvr) return;
  if (!v_.display.connected) {
    v_.dialogs.MessageBox("Error: Reader Disconnected!");
    return;
  }
  if (!parametersRead_) {
    v_.dialogs.MessageBox(
        "Error: the KVR parameters have not been initialized. Please execute a reading of the "
        "parameters of the KVR to be copied before writing on the target device.");
    return;
  }
  // The values read stay; only the answered marks are cleared so every entry is sent and checked
  // again, and the commit value is taken afresh from the session text.
  for (auto& e : table_.entries) e.answered = false;
  table_.entries[kRegisterChanges].value1 = CommitValue();
  v_.window.AppendToConsole("", kSystem, false, true);
  v_.window.AppendToConsole("KVR Parameters Writing ...", kSystem, false, true);
  // On before the first order leaves, so that an answer arriving at once is routed here.
  writing_ = true;
  StepDuplication(true);
}

// Answers are acted on only here: HandleDuplicationAnswer marks the entry and this tick moves on,
// so each parameter takes at least one 100 ms step.
void KvrDuplication::OnTimer() {
  v_.timers.StopTimer(ids::kTimerDuplication);
  if (!InProgress()) return;
  StepDuplication(false);
}

void KvrDuplication::OnConnectionOpened() {
  // The disconnection stopped the step timer, so nothing would ever end the operation and the
  // KVR frames of the new connection would be swallowed by the answer handler.
  if (!InProgress()) return;
  v_.timers.StopTimer(ids::kTimerDuplication);
  reading_ = false;
  writing_ = false;
}

void KvrDuplication::Finish(bool reading) {
  if (reading) {
    v_.window.AppendToConsole("KVR Parameters Read Successfully.\n", kSystem, false, true);
    reading_ = false;
    parametersRead_ = true;
  } else {
    v_.window.AppendToConsole("KVR Parameters Write Successfully.\n", kSystem, false, true);
    writing_ = false;
  }
}

// The empty echo-colour line ends the line of orders Transmit echoes without line feeds.
// parametersRead_ is left as it is, so a failed write can be repeated without reading again.
void KvrDuplication::Abort(bool reading) {
  v_.window.AppendToConsole("", kEcho, false, true);
  v_.window.AppendToConsole(reading ? "KVR Parameters Read Aborted (no more retries)."
                             : "KVR Parameters Write Aborted (no more retries).",
                     kSystem, false, true);
  if (reading)
    reading_ = false;
  else
    writing_ = false;
}

// Each call either advances past an answered entry with a fresh retry count or spends one retry on
// the current entry. Trace: on start retries_ is 5 and entry 0 is unanswered, so it drops to 4 and
// the first order leaves; unanswered ticks send at 3, 2, 1 and abort at 0, four sends in all. An
// entry reached by advancing is sent at 5, so it gets five sends.
void KvrDuplication::StepDuplication(bool start) {
  const bool reading = Reading();
  if (start) {
    retries_ = kAttempts;
    index_ = 0;
  }
  if (table_.entries[index_].answered) {
    ++index_;
    retries_ = kAttempts;
    if (index_ >= DuplicationTable::kEntries) {  // a table without its end marker
      Finish(reading);
      return;
    }
    const DuplicationEntry& next = table_.entries[index_];
    // A zero code for the current direction ends the walk: a read stops at "Register Changes"
    // (read code 0), a write stops just after it.
    if ((reading && next.readCode == 0) || (!reading && next.writeCode == 0)) {
      Finish(reading);
      return;
    }
    while (index_ + 1 < DuplicationTable::kEntries && !table_.entries[index_].included) ++index_;
  } else if (retries_ > 0) {
    --retries_;
  }
  if (retries_ <= 0) {
    Abort(reading);
    return;
  }

  const DuplicationEntry& e = table_.entries[index_];
  std::string order;
  // Read orders carry zero value digits: "Operating Mode" is read with [010001] and "Test Tag ID"
  // with [F000000001].
  if (reading) {
    if (e.readCode == 0) return;
    order = e.size == 3 ? Format("[%02X000000%02X]", e.readCode, kReaderId)
                        : Format("[%02X00%02X]", e.readCode, kReaderId);
    expectedAnswer_ = Format("[%02X", e.readCode);
  } else {
    if (e.writeCode == 0) return;
    // A 3-byte write is answered with the read code, a 1-byte write with OK and the write code:
    // writing 0x0A to "Stack Timeout" sends [060A01] and waits for [OK06.
    if (e.size == 3) {
      order = Format("[%02X%06X%02X]", e.writeCode, unsigned(e.value3 & 0xFFFFFF), kReaderId);
      expectedAnswer_ = Format("[%02X", e.readCode);
    } else {
      order = Format("[%02X%02X%02X]", e.writeCode, e.value1, kReaderId);
      expectedAnswer_ = Format("[OK%02X", e.writeCode);
    }
  }
  pendingOrder_ = order;
  Transmit(order);
  v_.timers.StartTimer(ids::kTimerDuplication, kStepMs);
}

void KvrDuplication::Transmit(const std::string& order) {
  if (!v_.display.connected) {
    v_.dialogs.MessageBox("Unable To Send: Reader Disconnected!");
    return;
  }
  v_.window.AppendToConsole(order + " ", kEcho, false, false);
  v_.orders.SendAsciiOrder(order);
}

// A frame without the expected prefix, too short or with non-hex digits is ignored, leaving the
// entry to be sent again on the next tick.
void KvrDuplication::HandleDuplicationAnswer(std::string_view frame) {
  if (expectedAnswer_.empty()) return;
  size_t at = frame.find(expectedAnswer_);
  if (at == std::string_view::npos) return;
  const size_t v = at + expectedAnswer_.size();
  if (!(v + 2 < frame.size())) return;

  DuplicationEntry& e = table_.entries[index_];
  // At least three characters must follow the prefix, seven for three bytes. Expecting "[F0", the
  // frame [F0123456] gives v = 3 and size 10 > 9, and pairs 12, 34, 56 build 0x123456; a shorter
  // frame is read as one byte.
  const bool three = e.size == 3 && v + 6 < frame.size();
  uint32_t value = 0;
  if (three) {
    for (size_t k = 0; k < 3; ++k) {
      std::string_view pair = frame.substr(v + 2 * k, 2);
      if (!IsHexText(pair)) return;
      value = value * 256 + HexPrefixValue(pair);
    }
  } else {
    std::string_view pair = frame.substr(v, 2);
    if (!IsHexText(pair)) return;
    value = HexPrefixValue(pair);
  }

  if (Reading()) {
    if (three)
      e.value3 = value;
    else
      e.value1 = uint8_t(value);
  } else if (three ? value != e.value3 : value != e.value1) {
    return;
  }
  e.answered = true;
  v_.window.AppendToConsole(three ? Format("%s (%06X)", e.name.c_str(), unsigned(e.value3))
                           : Format("%s (%02X)", e.name.c_str(), unsigned(e.value1)),
                     kEcho, false, true);
}

}  // namespace koru
