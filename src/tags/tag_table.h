#pragma once
// The table of tags behind the Tags panel and `koru-decode --tags`: one row per tag with its
// last reading, counts, the detections of the last minute, first and last seen, and a short
// history of its main value for the plot. Time comes from a clock the owner gives (milliseconds
// of a steady clock), so tests run it on a fake one. Bounded: when full, a new tag takes the
// place of the tag seen longest ago, which is the oldest gone tag whenever one is gone.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tag_reading.h"

namespace koru::tags {

using Millis = int64_t;
using MillisClock = std::function<Millis()>;

struct Sample {
  Millis time;  // of the slot's latest reading
  float value;
  // Milliseconds from the previous sample's reading to the first reading of this slot: how long
  // the tag gave no value before this sample (saturated; 0 for a tag's first sample).
  int32_t gapBefore;
};

// The history cut where the tag gave no value for longer than `maxGap`: a line drawn through
// each piece joins only readings that followed each other, never across an absence.
std::vector<std::vector<Sample>> SplitAtGaps(const std::vector<Sample>& history, Millis maxGap);

struct TagRow {
  uint64_t key = 0;
  TagKind kind = TagKind::kOrbx;
  std::string id;  // digits as first printed
  uint32_t idNumber = 0;
  // The last reading.
  int reader = -1;
  int level = -1;
  double value = 0;  // NaN: none
  uint32_t detail = 0;
  uint32_t state = 0;
  uint64_t count = 0;
  Millis firstSeen = 0, lastSeen = 0;
  std::string firstTime, lastTime;  // the session's time of day at first and last sight
  // Detections by second of the last minute: slot s % 60 holds second s, up to lastSecond.
  std::array<uint32_t, 60> perSecond{};
  Millis lastSecond = 0;
  // Main value by history slot, oldest first, within the history window.
  std::vector<Sample> history;
};

// A row as the panel and the export show it, at one moment.
struct TagView {
  const TagRow* row;
  uint32_t perMinute;
  bool gone;
};

class TagTable : public TagReadingSink {
 public:
  static constexpr size_t kDefaultCapacity = 1000;
  static constexpr Millis kDefaultGoneAfter = 10'000;
  static constexpr Millis kDefaultHistory = 5 * 60'000;
  static constexpr Millis kHistorySlot = 500;  // one sample per tag and slot: the latest

  explicit TagTable(MillisClock clock, size_t capacity = kDefaultCapacity);

  // TagReadingSink: a reading of the decoders, at the clock's time.
  void Add(const TagReading& reading) override;
  void Add(const TagReading& reading, Millis now);

  void Clear();
  size_t Size() const { return index_.size(); }
  size_t Capacity() const { return capacity_; }
  // Tags that made room for newer ones since the last Clear.
  uint64_t Dropped() const { return dropped_; }
  uint64_t Readings() const { return readings_; }
  // Changes since construction; a view refreshes only when it moved.
  uint64_t Generation() const { return generation_; }

  Millis GoneAfter() const { return goneAfter_; }
  void SetGoneAfter(Millis ms);
  Millis HistoryWindow() const { return historyWindow_; }

  Millis Now() const { return clock_(); }
  // The rows whose text contains `filter` (case-insensitive; empty: all), in order of first
  // sight. Pointers stay valid until the next Add or Clear.
  std::vector<TagView> View(std::string_view filter, Millis now) const;
  std::vector<TagView> View(std::string_view filter = {}) const { return View(filter, Now()); }
  const TagRow* Find(TagKind kind, std::string_view id) const;
  const TagRow* FindKey(uint64_t key) const;

  // Detections in the minute up to `now` (the second of `now` included).
  static uint32_t PerMinute(const TagRow& row, Millis now);

 private:
  static uint64_t KeyOf(TagKind kind, std::string_view id);
  size_t Slot(uint64_t key, const TagReading& r, Millis now);
  void Unlink(size_t slot);
  void LinkBack(size_t slot);

  MillisClock clock_;
  size_t capacity_;
  Millis goneAfter_ = kDefaultGoneAfter;
  Millis historyWindow_ = kDefaultHistory;
  // Rows in slots, linked from least to most recently seen.
  struct Node {
    TagRow row;
    size_t prev, next;
    uint64_t order;  // order of first sight
  };
  static constexpr size_t kNone = SIZE_MAX;
  std::vector<Node> nodes_;
  std::vector<size_t> free_;
  size_t head_ = kNone, tail_ = kNone;
  std::unordered_map<uint64_t, size_t> index_;
  uint64_t nextOrder_ = 0;
  uint64_t dropped_ = 0;
  uint64_t readings_ = 0;
  uint64_t generation_ = 0;
};

// Display texts of a row, shared by the panel and the CSV export. The value is written as the
// decoder writes it on the console: "-12.50 °C", "55.7322 %RH", "120.754723 lux", ...
std::string ValueText(const TagRow& row);
std::string StateText(const TagRow& row);  // "Entry (Contextual Stack)", "Low Battery", ...
std::string DecimalText(const TagRow& row);
// The value itself, for files: the shortest text that reads back to the same double ("12",
// "21.25", "12.4375"), C form whatever the locale; empty without a value. It agrees with the
// console's digits, which are the same number rounded.
std::string ExactValueText(double value);

// The rows as CSV, a header line then one line per row, LF line ends, texts quoted where needed,
// Windows-1252 bytes: Kind,ID,Decimal,Reader,Level,Value,Unit,State,Count,PerMinute,FirstSeen,
// LastSeen,Gone. `timed`: whether the clock means anything (false for a capture, whose lines
// carry no time: PerMinute and Gone stay empty).
std::string CsvText(const std::vector<TagView>& rows, bool timed = true);

}  // namespace koru::tags
