/*
 * Keeps one row per tag in a vector of nodes. A hash map leads from a packed key to each node's
 * slot, and the nodes are chained in a list from least to most recently seen. Add gets the row
 * from Slot, which may evict the list's head when the table is full, and then updates the last
 * reading, the per-second ring and the history. View walks the list, filters it and sorts it back
 * into order of first sight. The text functions format a row for the panel and the CSV export.
 */
#include "tag_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace koru::tags {

// The gap rides in what was the sample's padding: a tag's history stays 601 x 16 bytes.
static_assert(sizeof(Sample) == 16);

namespace {

// Rounds down toward minus infinity: 999 gives 0, -1 and -1000 give -1, and -1001 gives -2.
Millis SecondOf(Millis ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

char Upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && Upper(text[i + j]) == Upper(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// The C form, whatever the locale: the same printf conversion as the decoders' texts.
std::string Fixed(double v, int decimals) { return Format("%.*f", decimals, v); }

// KVR event kinds by bits 7-6 of the status byte.
constexpr const char* kKvrKinds[4] = {"SDP, SAS or INV", "Contextual Stack", "parking", "Unknown"};

struct StateName {
  uint32_t bit;
  const char* text;
};
constexpr StateName kStateNames[] = {
    {tag_state::kLowBattery, "Low Battery"},     {tag_state::kInfoFlag, "Info Flag"},
    {tag_state::kManualAlarm, "Manual Alarm"},   {tag_state::kUnplugAlarm, "Unplug Alarm"},
    {tag_state::kManDownAlarm, "ManDown Alarm"}, {tag_state::kImmobilityAlarm, "Immobility Alarm"},
};

// A field is quoted only when it holds a comma, quote, CR or LF, with inner quotes doubled: ab"c
// becomes "ab""c".
void CsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

// A capacity of 0 becomes 1, so a full table always has a head to evict; at most 256 nodes are
// reserved ahead.
TagTable::TagTable(MillisClock clock, size_t capacity) : clock_(std::move(clock)), capacity_(std::max<size_t>(capacity, 1)) {
  nodes_.reserve(std::min<size_t>(capacity_, 256));
}

// The kind fills the top 8 bits. A short id packs its upper-cased bytes, the last one lowest, with
// its length from bit 52 up: "1a" gives 0x3141 | 2 << 52 below the kind. A longer id is hashed
// over its upper-cased bytes and cut to 56 bits.
uint64_t TagTable::KeyOf(TagKind kind, std::string_view id) {
  // Up to seven characters pack exactly (upper case: the digits' case does not make another
  // tag); longer identifiers, which no decoder produces, fold into the same bits.
  uint64_t packed = 0;
  if (id.size() <= 7) {
    for (char c : id) packed = (packed << 8) | uint8_t(Upper(c));
    packed |= uint64_t(id.size()) << 52;
  } else {
    packed = 1469598103934665603ull;
    for (char c : id) packed = (packed ^ uint8_t(Upper(c))) * 1099511628211ull;
    packed &= (uint64_t(1) << 56) - 1;
  }
  return (uint64_t(kind) << 56) | packed;
}

void TagTable::Unlink(size_t slot) {
  Node& n = nodes_[slot];
  if (n.prev != kNone) nodes_[n.prev].next = n.next; else head_ = n.next;
  if (n.next != kNone) nodes_[n.next].prev = n.prev; else tail_ = n.prev;
  n.prev = n.next = kNone;
}

void TagTable::LinkBack(size_t slot) {
  Node& n = nodes_[slot];
  n.prev = tail_;
  n.next = kNone;
  if (tail_ != kNone) nodes_[tail_].next = slot; else head_ = slot;
  tail_ = slot;
}

// A known key moves its node to the tail as the most recently seen. A new key takes the head's
// node when the table is full (counted in dropped_), else a free slot, else a new node. Pushing a
// new node may move every row, which is why View's pointers last only until the next Add.
size_t TagTable::Slot(uint64_t key, const TagReading& r, Millis now) {
  if (auto it = index_.find(key); it != index_.end()) {
    if (it->second != tail_) {
      Unlink(it->second);
      LinkBack(it->second);
    }
    return it->second;
  }
  size_t slot;
  if (index_.size() >= capacity_) {
    // The least recently seen: gone before any other, when any is.
    slot = head_;
    Unlink(slot);
    index_.erase(nodes_[slot].row.key);
    ++dropped_;
  } else if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = nodes_.size();
    nodes_.push_back(Node{});
  }
  Node& n = nodes_[slot];
  // The evicted tag's counts, history and times are wiped. lastSecond starts at now, so the first
  // Add clears no per-second slot.
  n.row = TagRow{};
  n.row.key = key;
  n.row.kind = r.kind;
  n.row.id.assign(r.id);
  n.row.idNumber = r.idNumber;
  n.row.firstSeen = now;
  n.row.firstTime.assign(r.timeOfDay);
  n.row.lastSecond = SecondOf(now);
  n.order = nextOrder_++;
  index_.emplace(key, slot);
  LinkBack(slot);
  return slot;
}

void TagTable::Add(const TagReading& reading) { Add(reading, clock_()); }

void TagTable::Add(const TagReading& r, Millis now) {
  TagRow& row = nodes_[Slot(KeyOf(r.kind, r.id), r, now)].row;
  ++readings_;
  ++generation_;
  row.reader = r.reader;
  row.level = r.level;
  row.value = r.value;
  row.detail = r.detail;
  row.state = r.state;
  ++row.count;
  row.lastSeen = now;
  if (row.lastTime != r.timeOfDay) row.lastTime.assign(r.timeOfDay);

  // Per-second counts: clear the seconds skipped since the last detection.
  const Millis second = SecondOf(now);
  // The seconds skipped since the last detection are zeroed: going from second 100 to 103 clears
  // slots 41, 42 and 43. A jump of 60 seconds or more clears the whole ring.
  if (second > row.lastSecond) {
    if (second - row.lastSecond >= 60) {
      row.perSecond.fill(0);
    } else {
      for (Millis s = row.lastSecond + 1; s <= second; ++s) row.perSecond[size_t(s % 60)] = 0;
    }
    row.lastSecond = second;
  }
  // A reading dated before lastSecond still counts when it lies within the minute up to
  // lastSecond; the double modulo maps negative seconds into 0..59.
  if (second > row.lastSecond - 60) ++row.perSecond[size_t(((second % 60) + 60) % 60)];

  // History: the latest value of each slot, within the window.
  const double v = MainValue(r);
  if (!std::isnan(v)) {
    auto& h = row.history;
    // Readings in the same 500 ms slot overwrite the last sample: at 1200 and 1450 ms one sample
    // remains, and at 1500 ms a new one starts.
    if (!h.empty() && now / kHistorySlot == h.back().time / kHistorySlot) {
      h.back().time = now;
      h.back().value = float(v);  // the gap before the slot's first reading stays
    } else {
      const Millis gap = h.empty() ? 0 : std::clamp<Millis>(now - h.back().time, 0, INT32_MAX);
      h.push_back(Sample{now, float(v), int32_t(gap)});
    }
    size_t old = 0;
    while (old < h.size() && h[old].time < now - historyWindow_) ++old;
    if (old > 0) h.erase(h.begin(), h.begin() + std::ptrdiff_t(old));
  }
}

// The count runs from the later of second-59 and lastSecond-59 to the earlier of lastSecond and
// second. With lastSecond at 100 and now in second 130, it sums seconds 71 to 100; from second 160
// on, it sums nothing.
uint32_t TagTable::PerMinute(const TagRow& row, Millis now) {
  const Millis second = SecondOf(now);
  uint32_t sum = 0;
  for (Millis s = std::max(second - 59, row.lastSecond - 59); s <= row.lastSecond && s <= second; ++s)
    sum += row.perSecond[size_t(((s % 60) + 60) % 60)];
  return sum;
}

// nextOrder_ goes on counting, and capacity and goneAfter_ are kept; the generation moves so that
// views refresh.
void TagTable::Clear() {
  nodes_.clear();
  free_.clear();
  index_.clear();
  head_ = tail_ = kNone;
  dropped_ = 0;
  readings_ = 0;
  ++generation_;
}

void TagTable::SetGoneAfter(Millis ms) {
  goneAfter_ = std::max<Millis>(ms, 0);
  ++generation_;
}

const TagRow* TagTable::Find(TagKind kind, std::string_view id) const {
  auto it = index_.find(KeyOf(kind, id));
  return it == index_.end() ? nullptr : &nodes_[it->second].row;
}

const TagRow* TagTable::FindKey(uint64_t key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &nodes_[it->second].row;
}

// A row passes the filter when its id, decimal id, kind name or state text contains the filter,
// ignoring case, or when its reader number equals it exactly. A row is gone when strictly more
// than goneAfter_ has passed since it was last seen.
std::vector<TagView> TagTable::View(std::string_view filter, Millis now) const {
  std::vector<std::pair<uint64_t, TagView>> ordered;
  ordered.reserve(index_.size());
  for (size_t slot = head_; slot != kNone; slot = nodes_[slot].next) {
    const TagRow& row = nodes_[slot].row;
    if (!filter.empty()) {
      const std::string reader = row.reader >= 0 ? std::to_string(row.reader) : std::string();
      if (!ContainsNoCase(row.id, filter) && !ContainsNoCase(DecimalText(row), filter) &&
          !ContainsNoCase(TagKindName(row.kind), filter) && !ContainsNoCase(StateText(row), filter) &&
          reader != filter)
        continue;
    }
    ordered.push_back({nodes_[slot].order, TagView{&row, PerMinute(row, now), now - row.lastSeen > goneAfter_}});
  }
  // The list runs by last sight, so the rows are sorted back by first sight: tags seen A, B, then
  // A again are walked as B, A and shown as A, B.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TagView> views;
  views.reserve(ordered.size());
  for (auto& o : ordered) views.push_back(o.second);
  return views;
}

// A new piece starts at the first sample and at each sample whose gap is strictly over maxGap.
std::vector<std::vector<Sample>> SplitAtGaps(const std::vector<Sample>& history, Millis maxGap) {
  std::vector<std::vector<Sample>> pieces;
  for (const Sample& s : history) {
    if (pieces.empty() || s.gapBefore > maxGap) pieces.emplace_back();
    pieces.back().push_back(s);
  }
  return pieces;
}

// ---- texts

std::string DecimalText(const TagRow& row) { return std::to_string(row.idNumber); }

std::string ValueText(const TagRow& row) {
  // Without a value, only a temperature says so; the other kinds show nothing.
  if (std::isnan(row.value)) return row.kind == TagKind::kTemperature ? "out of range" : std::string();
  const std::string unit(MainValueUnit(row.kind));
  // The decimals the decoders print on the console.
  switch (row.kind) {
    case TagKind::kHumidity: return Fixed(row.value, 4) + " " + unit;
    case TagKind::kTemperature: return Fixed(row.value, 2) + " " + unit;
    case TagKind::kLux: return Fixed(row.value, 6) + " " + unit;
    case TagKind::kTiv: return "RSSI BF " + Fixed(row.value, 0) + ", ID BF " + std::to_string(row.detail);
    case TagKind::kRux: return "COMPTEUR " + Fixed(row.value, 0);
    case TagKind::kWq: return std::string("switch ") + (row.value != 0 ? "on" : "off");
    default: return Fixed(row.value, 2);
  }
}

std::string StateText(const TagRow& row) {
  std::string text;
  // A KVR row starts with "Unknown Type Of Frame" when detail is 3. Otherwise it starts with the
  // kind picked by detail's low two bits, plus Entry or Exit. Each set state flag then follows,
  // separated by commas.
  if (row.kind == TagKind::kKvr) {
    text = row.detail == 3 ? "Unknown Type Of Frame"
                           : std::string(kKvrKinds[row.detail & 3]) +
                                 ((row.state & tag_state::kEntry) ? " Entry" : " Exit");
  }
  for (const StateName& s : kStateNames) {
    if (!(row.state & s.bit)) continue;
    if (!text.empty()) text += ", ";
    text += s.text;
  }
  return text;
}

std::string ExactValueText(double value) {
  if (std::isnan(value)) return {};
  char buf[32];  // the longest shortest form of a double takes 24 characters
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Reader and level stay empty when negative, value and unit both stay empty without a value, and
// PerMinute and Gone stay empty when timed is false, so every line keeps all 13 fields.
std::string CsvText(const std::vector<TagView>& rows, bool timed) {
  std::string out = "Kind,ID,Decimal,Reader,Level,Value,Unit,State,Count,PerMinute,FirstSeen,LastSeen,Gone\n";
  for (const TagView& v : rows) {
    const TagRow& r = *v.row;
    out += TagKindName(r.kind);
    out += ',';
    CsvField(out, r.id);
    out += ',' + std::to_string(r.idNumber) + ',';
    if (r.reader >= 0) out += std::to_string(r.reader);
    out += ',';
    if (r.level >= 0) out += std::to_string(r.level);
    out += ',';
    if (!std::isnan(r.value)) {
      out += ExactValueText(r.value);
      out += ',';
      CsvField(out, MainValueUnit(r.kind));
    } else {
      out += ',';
    }
    out += ',';
    CsvField(out, StateText(r));
    out += ',' + std::to_string(r.count) + ',';
    if (timed) out += std::to_string(v.perMinute);
    out += ',';
    CsvField(out, r.firstTime);
    out += ',';
    CsvField(out, r.lastTime);
    out += ',';
    if (timed) out += v.gone ? "yes" : "no";
    out += '\n';
  }
  return out;
}

}  // namespace koru::tags
