/*
 * Turns ZOLT frames, and the RECZOLT frames that relay them, into coloured console lines, and
 * keeps a per-tag running average of reported levels. DecodeZoltFrame and DecodeRecZoltFrame both
 * end in DecodeZoltBody. That function strips the frame markers and tries four readings in turn: a
 * setting answer, a version answer, an alarm/status report, or a raw "Received Frame" line.
 * DecodeStatus writes each tag it finds into the caller's ZoltTagList, which keeps growing across
 * frames until Clear. When a reading list is present, DecodeStatus also adds one TagReading per
 * tag, and it may send the radio acknowledgement through the sender.
 */
#include "zolt.h"

#include <climits>

#include "hex_value.h"
#include "reader_mode.h"
#include "tag_reading.h"

namespace koru {
namespace {

using reader_text::HexPrefixValue;
using reader_text::Slice;

using std::string;
using std::string_view;

constexpr Colour kRecZoltColour = zolt_colours::kRecZolt;
constexpr Colour kLabel = zolt_colours::kLabel;
constexpr Colour kValue = zolt_colours::kValue;

// Five spaces put in front of the lines of a relayed ZOLT frame and of the RECZOLT status lines.
constexpr string_view kIndent = "     ";

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool StartsWith(string_view text, string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

string Cat(std::initializer_list<string_view> parts) {
  string s;
  for (auto p : parts) s.append(p);
  return s;
}

// ---- alarm/status word DDD: A is its first digit, B its last two
enum class StatusSource { kA, kB };
// One status line: its text is written when the chosen number, masked, equals `equals`. Most
// entries test a single bit. The three radio link entries share mask 0x03, so at most one of them
// is written, and none when both low bits are 0.
struct StatusFlag {
  StatusSource source;
  uint32_t mask;
  uint32_t equals;  // the flag is set when (number & mask) == equals
  string_view text;
};
// Lines are written in table order, so all A flags come before the B flags.
constexpr StatusFlag kStatusFlags[] = {
    {StatusSource::kA, 8, 8, "Keep Alive Message"},
    {StatusSource::kA, 4, 4, "Low Battery"},
    {StatusSource::kA, 2, 2, "Unplug Alarm"},
    {StatusSource::kA, 1, 1, "Manual Alarm"},
    {StatusSource::kB, 0x80, 0x80, "ManDown Pre-alarm"},
    {StatusSource::kB, 0x40, 0x40, "Immobility Pre-alarm"},
    {StatusSource::kB, 0x20, 0x20, "ManDown Alarme"},
    {StatusSource::kB, 0x10, 0x10, "Immobility Alarme"},
    {StatusSource::kB, 0x08, 0x08, "ZOLT Charging"},
    {StatusSource::kB, 0x04, 0x04, "Charging Failure"},
    {StatusSource::kB, 0x03, 2, "Radio Link Test Answer"},
    {StatusSource::kB, 0x03, 3, "Radio Link Test Response"},
    {StatusSource::kB, 0x03, 1, "Radio Link Test Response (without Zolt Answer)!"},
};

// ---- setting answers
enum class SettingShows { kOnOff, kOrientation, kSeconds, kValue, kNothing };
// A setting answer matches when its two-character code lies in firstCode..lastCode, both ends
// included. The first matching entry wins.
struct ZoltSetting {
  uint32_t firstCode, lastCode;
  string_view name;
  SettingShows shows;
};
constexpr ZoltSetting kSettings[] = {
    {0x60, 0x61, "Lone Worker Protection Function", SettingShows::kOnOff},
    {0x62, 0x63, "Beep When Detecting A Tag", SettingShows::kOnOff},
    {0x64, 0x65, "Sending Alarm Periodicity", SettingShows::kSeconds},
    {0x66, 0x67, "Signaling Lone Worker Protection Periodicity", SettingShows::kSeconds},
    {0x68, 0x69, "localization Function", SettingShows::kOnOff},
    {0x70, 0x71, "Reader Orientation", SettingShows::kOrientation},
    {0x74, 0x75, "Loss Of Verticality Threshold Angle", SettingShows::kValue},
    {0x76, 0x77, "Immobility Threshold", SettingShows::kValue},
    {0x84, 0x84, "Beep Activation", SettingShows::kNothing},
    {0x86, 0x86, "Filtered Accelerometer Output", SettingShows::kValue},
    {0x88, 0x88, "Filtered Differential Mouvement Output", SettingShows::kValue},
};

// ---- option letters of a version answer, in the order their lines are written
struct VersionOption {
  char letter;
  string_view text;
};
// Each letter is looked for in the version text after its last '.'.
constexpr VersionOption kVersionOptions[] = {
    {'b', "-> Alarms Blocking Activated"},
    {'p', "-> No localization In Case Of Alarm"},
    {'j', "-> Unplug Alarm Enabled"},
    {'m', "-> Manual Alarm Enabled"},
    {'i', "-> Inhibit Keep Alive Messages When In Alarm"},
};

// One tag record is two level characters followed by four id characters.
constexpr size_t kTagRecord = 6;
// The head is C at index 0, DDD at 1..3 and EE at 4..5.
constexpr size_t kStatusHead = 6;

// Head plus 0 to 4 tag records: 6 + 6 × c. A body of any other length is shown as a raw frame.
bool IsStatusLength(size_t n) { return n == 6 || n == 12 || n == 18 || n == 24 || n == 30; }

// The ZOLT unit's alarm and battery states, as tag reading state bits.
uint32_t ReadingStateOf(uint32_t a, uint32_t b) {
  uint32_t state = 0;
  if (a & 4) state |= tag_state::kLowBattery;
  if (a & 2) state |= tag_state::kUnplugAlarm;
  if (a & 1) state |= tag_state::kManualAlarm;
  // 0xA0 covers both ManDown bits (0x80 pre-alarm, 0x20 alarm) of the table, and 0x50 covers both
  // Immobility bits (0x40, 0x10). So a pre-alarm already sets the alarm state.
  if (b & 0xA0) state |= tag_state::kManDownAlarm;
  if (b & 0x50) state |= tag_state::kImmobilityAlarm;
  return state;
}

// Writes the flags, the reader byte and the tags of a body already known to have a status length.
// It always ends with an empty line.
void DecodeStatus(string_view body, string_view indent, const DecodeContext& ctx, PieceSink& out,
                  ZoltTagList& tags, const ZoltAckSender& ack) {
  out.Put(Cat({indent, "ALARM/STATUS INFO (DDD)=", Slice(body, 1, 3), ": "}), kLabel, true);

  const uint32_t a = HexPrefixValue(Slice(body, 1, 1));
  const uint32_t b = HexPrefixValue(Slice(body, 2, 2));
  for (const StatusFlag& f : kStatusFlags) {
    uint32_t number = f.source == StatusSource::kA ? a : b;
    if ((number & f.mask) != f.equals) continue;
    out.Put(Cat({indent, "-> "}), kLabel, false);
    out.Put(f.text, kValue, true);
  }

  out.Put(Cat({indent, "READER INFO (EE)="}), kLabel, false);
  out.Put(Slice(body, 4, 2), kValue, true);

  const uint32_t c = HexPrefixValue(Slice(body, 0, 1));
  // C counts the tag records. A C that disagrees with the length is reported, and no tag is read:
  // C=3 needs 6×3+6=24 characters, so an 18-character body gives "Wrong Frame Format".
  if (c != 0) {
    if (body.size() != kTagRecord * c + kStatusHead) {
      out.Put(Cat({indent, "TAG INFO (C)=?: Wrong Frame Format."}), kLabel, true);
    } else {
      out.Put(Cat({indent, "TAG INFO (C)=", Slice(body, 0, 1), ": "}), kLabel, true);
      for (uint32_t i = 0; i < c; ++i) {
        // Record i has its level at p-2 and its id at p. For i=0 that is level 6..7 and id 8..11;
        // for i=1, level 12..13 and id 14..17.
        const size_t p = 8 + kTagRecord * i;
        const int level = int(HexPrefixValue(Slice(body, p - 2, 2)));
        const string_view id = Slice(body, p, 4);
        out.Put(Cat({indent, "-> Lev=", std::to_string(level)}), kLabel, false);
        out.Put("   ID=", kLabel, false);
        out.Put(id, kValue, false);
        out.Put("h", kLabel, true);
        tags.AddZoltTagReading(id, level);
        if (ctx.readings) {
          TagReading r;
          r.kind = TagKind::kZolt;
          r.id = id;
          r.idNumber = HexPrefixValue(id);
          r.reader = int(HexPrefixValue(Slice(body, 4, 2)));
          r.level = level;
          r.state = ReadingStateOf(a, b);
          r.timeOfDay = ctx.timeOfDay;
          ctx.readings->Add(r);
        }
      }
    }
  }
  out.Put("", kLabel, true);

  // A keep-alive without tags that answers a radio link test is acknowledged.
  if (body.size() == kStatusHead && StartsWith(body, "0802")) {
    string text = Cat({"[0803", Slice(body, 4, 2), "]"});
    if (ack && ack(text)) out.Put(Cat({"ACK RADIO (", text, ") sent."}), kLabel, true);
  }
}

// Outside RECZOLT the text still carries two marker characters at each end, so a 10-character
// frame gives a 6-character body. A relayed text has none. Bodies under 6 characters produce no
// output. The "OK" prefix is dropped after that check, so "OK1234" leaves "1234", which ends as a
// raw frame line.
void DecodeZoltBody(string_view text, bool relayed, const DecodeContext& ctx, PieceSink& out,
                    ZoltTagList& tags, const ZoltAckSender& ack) {
  const string_view indent = relayed ? kIndent : string_view();
  string_view body = relayed ? text : (text.size() >= 4 ? text.substr(2, text.size() - 4) : string_view());
  if (body.size() < 6) return;
  if (StartsWith(body, "OK")) body.remove_prefix(2);

  // Only a 6-character body or a version answer gets the setting and version tries. The setting
  // test comes first, so a 6-character body whose first two characters name a setting code is
  // shown as that setting, never as status.
  const bool candidate = body.size() == 6 || StartsWith(body, "VE");
  const string header = relayed        ? Cat({indent, "ZOLT: [", body, "]"})
                        : ctx.timeStamp ? Cat({indent, "ZOLT;", ctx.timeOfDay, ";[", body, "]"})
                                        : Cat({indent, "ZOLT;[", body, "]"});
  if (candidate) {
    out.Put(header, kLabel, true);
    if (DecodeZoltSetting(body, out)) return;
    if (StartsWith(body, "VE")) {
      out.Put(Cat({indent, "-> Software Version = ", body}), kLabel, true);
      size_t dot = body.rfind('.');
      string_view letters = dot == string_view::npos ? body : body.substr(dot + 1);
      for (const VersionOption& o : kVersionOptions)
        if (letters.find(o.letter) != string_view::npos) out.Put(Cat({indent, o.text}), kLabel, true);
      return;
    }
  }

  if (IsStatusLength(body.size())) {
    // A 6-character status body already had its header written as a candidate. Longer ones get a
    // blank separator line and the header here.
    if (!candidate) {
      out.Put("", kLabel, true);
      out.Put(header, kLabel, true);
    }
    DecodeStatus(body, indent, ctx, out, tags, ack);
    return;
  }

  out.Put(ctx.timeStamp ? Cat({indent, "Received Frame;", ctx.timeOfDay, ";[", body, "]"})
                        : Cat({indent, "Received Frame;[", body, "]"}),
          kLabel, true);
}

}  // namespace

// ---------------------------------------------------------------- tag list

void ZoltTagList::Clear() {
  for (auto& e : entries_) e = ZoltTagEntry{};
  inUse_ = 0;
}

bool ZoltTagList::AddZoltTagReading(std::string_view id, int level) {
  for (int i = 0; i < inUse_; ++i) {
    ZoltTagEntry& e = entries_[i];
    if (e.id != id) continue;
    // Wide arithmetic: a tag seen millions of times must not overflow the running sum.
    const int64_t n = e.count;
    e.averageLevel = int32_t((int64_t(e.averageLevel) * n + level) / (n + 1));
    // Once the count saturates, each later reading is averaged as if it were reading number
    // INT32_MAX + 1.
    if (e.count < INT32_MAX) ++e.count;
    return true;
  }
  // A full list still updates known tags; only new ids are refused.
  if (inUse_ == kCapacity) return false;
  entries_[inUse_] = ZoltTagEntry{std::string(id), level, 1};
  ++inUse_;
  return true;
}

void PrintZoltTagList(const ZoltTagList& tags, PieceSink& out) {
  out.Put("---------- Tag List ----------\n", kLabel, false);
  for (int i = 0; i < tags.Count(); ++i) {
    const ZoltTagEntry& e = tags.Entry(i);
    const int n = i + 1;
    // n is 1-based: the condition is true at 4, then whenever n−4 is a multiple of 3 (7, 10, 13…).
    // That line end is carried on the id piece.
    const bool lastOfLine = n == 4 || (n > 4 && (n - 4) % 3 == 0);
    out.Put("(" + std::to_string(e.averageLevel) + "/" + std::to_string(e.count) + ")", kLabel, false);
    out.Put(e.id + "  ", kValue, lastOfLine);
  }
  out.Put("\n------------------------------\n", kLabel, true);
}

// ---------------------------------------------------------------- decoders

bool DecodeZoltSetting(std::string_view body, PieceSink& out) {
  // Code is characters 0..1, value 2..3. For a kOnOff entry, value 0 reads Disabled, 1 reads
  // Enabled, and anything else reads Unknown. kSeconds writes the value as a decimal count.
  const uint32_t code = HexPrefixValue(Slice(body, 0, 2));
  const string_view valueText = Slice(body, 2, 2);
  const uint32_t value = HexPrefixValue(valueText);
  for (const ZoltSetting& s : kSettings) {
    if (code < s.firstCode || code > s.lastCode) continue;
    string line = Cat({"-> ", s.name});
    switch (s.shows) {
      case SettingShows::kOnOff:
        line += Cat({" = ", valueText, "h (", value == 0 ? "Disabled" : value == 1 ? "Enabled" : "Unknown", ")"});
        break;
      case SettingShows::kOrientation:
        line += Cat({" = ", valueText, "h (",
                     value == 0 ? "Push Button Facing Down" : value == 1 ? "Push Button Facing Up" : "Unknown", ")"});
        break;
      case SettingShows::kSeconds:
        line += Cat({" = ", valueText, "h (", std::to_string(int(value)), " sec)"});
        break;
      case SettingShows::kValue:
        line += Cat({" = ", valueText, "h"});
        break;
      case SettingShows::kNothing:
        break;
    }
    out.Put(line, kLabel, true);
    return true;
  }
  return false;
}

void DecodeZoltFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out,
                     ZoltTagList& tags, const ZoltAckSender& ack) {
  // In RECZOLT mode the frame is taken as a relayed body: no markers are stripped and lines are
  // indented.
  DecodeZoltBody(frame, ctx.readerMode == kRecZolt, ctx, out, tags, ack);
}

void DecodeRecZoltFrame(std::string_view frame, const DecodeContext& ctx, PieceSink& out,
                        ZoltTagList& tags, const ZoltAckSender& ack) {
  // One marker character is dropped at each end. The channel is always characters 0..1 of what
  // remains.
  const string_view body = frame.size() >= 2 ? frame.substr(1, frame.size() - 2) : string_view();
  out.Put(ctx.timeStamp ? Cat({"RecZOLT;", ctx.timeOfDay, ";[", body, "]"}) : Cat({"RecZOLT;[", body, "]"}),
          kRecZoltColour, true);
  out.Put(Cat({"-> RecZOLT Channel = ", Slice(body, 0, 2)}), kRecZoltColour, true);

  // Any body whose length is not 8 is a relayed ZOLT frame: characters 2..3 name the receiver, and
  // the rest from index 4 is decoded as a ZOLT body.
  if (body.size() != 8) {
    out.Put(Cat({"-> Zolt Received By RecZOLT n\xB0 = ", Slice(body, 2, 2)}), kRecZoltColour, true);
    DecodeZoltBody(Slice(body, 4), true, ctx, out, tags, ack);
    return;
  }

  const string_view command = Slice(body, 2, 2);
  out.Put(Cat({"-> RecZOLT command = ", command}), kRecZoltColour, true);
  // Only F1 and F5 have a status digit (index 6) and an id digit (index 7); other commands show
  // just the command line. F1 lists the 8, 4 and 2 bits only when set, and bit 1 chooses between
  // present and absent. F5 chooses charging by bit 8 and reports the two resets when bits 4 or 2
  // are clear.
  if (command == "F1" || command == "F5") {
    const uint32_t s = HexPrefixValue(Slice(body, 6, 1));
    out.Put(Cat({"-> ID RecZOLT = 0", Slice(body, 7, 1)}), kRecZoltColour, true);
    auto line = [&](string_view text) { out.Put(Cat({kIndent, text}), kRecZoltColour, true); };
    if (command == "F1") {
      if (s & 8) line("-> Soft OK");
      if (s & 4) line("-> Auto Test OK");
      if (s & 2) line("-> Batt. OK");
      line(s & 1 ? "-> 220v Power Present" : "-> 220v Power Absent");
    } else {
      line(s & 8 ? "-> Rec ZOLT Charging" : "-> Rec ZOLT Not Charging");
      if (!(s & 4)) line("-> Zolt Channel Reset");
      if (!(s & 2)) line("-> RecZOLT Channel Reset");
    }
  }
  out.Put("", kRecZoltColour, true);
}

}  // namespace koru
