#pragma once
// A tag reading: what a decoder computed from one tag's report, handed to a consumer beside the
// console text. The record only borrows the frame's text; a consumer copies what it keeps.
#include <cmath>
#include <cstdint>
#include <string_view>

namespace koru {

enum class TagKind : uint8_t {
  kOrbx,         // ORBX tag detection
  kKvr,          // KVR tag event (entry or exit)
  kHumidity,     // humidity sensor tag
  kTemperature,  // temperature sensor tag
  kTiv,          // TIV report
  kLux,          // LUX report
  kRux,          // RUX report
  kWq,           // WQ report
  kZolt,         // a tag a ZOLT unit reports
};
inline constexpr int kTagKindCount = 9;

// State bits of a reading; which ones a kind sets is listed beside each.
namespace tag_state {
inline constexpr uint32_t kEntry = 1u << 0;          // KVR: entry (else exit)
inline constexpr uint32_t kLowBattery = 1u << 1;     // WQ LOW BATT, ZOLT "Low Battery"
inline constexpr uint32_t kInfoFlag = 1u << 3;       // RUX INFO FLAG
inline constexpr uint32_t kManualAlarm = 1u << 4;    // ZOLT
inline constexpr uint32_t kUnplugAlarm = 1u << 5;    // ZOLT
inline constexpr uint32_t kManDownAlarm = 1u << 6;   // ZOLT (alarm or pre-alarm)
inline constexpr uint32_t kImmobilityAlarm = 1u << 7;  // ZOLT (alarm or pre-alarm)
}  // namespace tag_state

struct TagReading {
  TagKind kind = TagKind::kOrbx;
  std::string_view id;        // the identifier's digits as the decoder prints them
  uint32_t idNumber = 0;      // their value (ORBX prints it in decimal too)
  int reader = -1;            // reader number; -1 when the frame names none
  int level = -1;             // radio level (ORBX Nv, KVR XX, RSSI HF, sensor LL, ZOLT Lev); -1: none
  double value = std::nan(""); // the kind's main sensor value, in MainValueUnit(kind); NaN: none
  uint32_t detail = 0;        // KVR event kind (0-3), TIV ID BF; else 0
  uint32_t state = 0;         // tag_state bits
  std::string_view timeOfDay; // the session's time-of-day text when the frame was decoded
};

class TagReadingSink {
 public:
  virtual ~TagReadingSink() = default;
  virtual void Add(const TagReading& reading) = 0;
};

// "ORBX", "KVR", ..., as the reader modes are named.
std::string_view TagKindName(TagKind kind);
// What the plot draws for a kind: its sensor value where it has one, else its radio level.
double MainValue(const TagReading& r);
// The unit of MainValue ("level", "\xB0" "C", "%RH", "lux", ...), Windows-1252.
std::string_view MainValueUnit(TagKind kind);

}  // namespace koru
