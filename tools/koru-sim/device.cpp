/*
 * Maps device kinds to and from their names, builds a device of any kind through one factory, and
 * holds helpers the simulated devices share: fixed-width hexadecimal text, parsing of reader
 * parameter orders, OrderResult builders and a small tag population. The tag helpers work on a
 * caller-owned vector of SimTag with an Rng passed in on each call, so presence changes made by
 * StepPresence are what PickPresent and PresentCount see next.
 */
#include "device.h"

#include <algorithm>

#include "device_util.h"

namespace koru::sim {

// Every enumerator has a case; the "?" after the switch is reached only by a value outside the
// enum.
std::string_view DeviceKindName(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Orbx: return "ORBX";
    case DeviceKind::Kvr: return "KVR";
    case DeviceKind::Zolt: return "ZOLT";
    case DeviceKind::RecZolt: return "RECZOLT";
    case DeviceKind::Tiv: return "TIV";
    case DeviceKind::Lux: return "LUX";
    case DeviceKind::Rux: return "RUX";
    case DeviceKind::Wq: return "WQ";
    case DeviceKind::Humidity: return "HUMIDITY";
    case DeviceKind::Temperature: return "TEMPERATURE";
    case DeviceKind::Vexa: return "VEXA";
  }
  return "?";
}

// Only `name` is upper-cased before comparing, which works because every known name is upper-case:
// "zolt" gives Zolt, while "zol" fails on length.
std::optional<DeviceKind> DeviceKindFromName(std::string_view name) {
  for (DeviceKind kind : kAllDeviceKinds) {
    const std::string_view known = DeviceKindName(kind);
    if (known.size() == name.size() &&
        std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
          return a == ((b >= 'a' && b <= 'z') ? static_cast<char>(b - 'a' + 'A') : b);
        })) {
      return kind;
    }
  }
  return std::nullopt;
}

// The six sensor kinds share one factory that receives the kind; nullptr only for a value outside
// the enum.
std::unique_ptr<Device> MakeDevice(DeviceKind kind, const DeviceOptions& options) {
  switch (kind) {
    case DeviceKind::Orbx: return MakeOrbxDevice(options);
    case DeviceKind::Kvr: return MakeKvrDevice(options);
    case DeviceKind::Zolt: return MakeZoltDevice(options);
    case DeviceKind::RecZolt: return MakeRecZoltDevice(options);
    case DeviceKind::Vexa: return MakeVexaDevice(options);
    case DeviceKind::Tiv:
    case DeviceKind::Lux:
    case DeviceKind::Rux:
    case DeviceKind::Wq:
    case DeviceKind::Humidity:
    case DeviceKind::Temperature: return MakeSensorTagDevice(kind, options);
  }
  return nullptr;
}

// --- helpers ---

std::string Hex(uint32_t value, int digits) {
  // Fills from the lowest digit up, so digits beyond `digits` are dropped: Hex(0x1A5, 2) is "A5"
  // and Hex(5, 4) is "0005".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

bool IsHexDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// Does no checking: any character that is not 0-9 or A-F is counted as a lower-case letter, so
// callers check with IsHexDigits first. More than eight digits wrap modulo 2^32.
uint32_t HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : c - 'a' + 10;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

std::string BytesToHexText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  // The bytes 0x01 0xAB give "01AB".
  for (unsigned char b : bytes) text += Hex(b, 2);
  return text;
}

// Only Answer carries an answer; all three fill outcome, answer and note in declaration order.
OrderResult Answer(std::string answer, std::string note) {
  return {OrderResult::Outcome::Answered, std::move(answer), std::move(note)};
}
OrderResult Accept(std::string note) { return {OrderResult::Outcome::Accepted, {}, std::move(note)}; }
OrderResult Ignore(std::string note) { return {OrderResult::Outcome::Ignored, {}, std::move(note)}; }

std::optional<ParameterOrder> ParseParameterOrder(std::string_view order, bool parentheses,
                                                  std::string* why) {
  bool shortForm = false;
  // Square brackets are always the long form with a reader identifier, even when parentheses are
  // allowed.
  if (order.size() >= 2 && order.front() == '[' && order.back() == ']') {
    shortForm = false;
  } else if (parentheses && order.size() >= 2 && order.front() == '(' && order.back() == ')') {
    shortForm = true;
  } else {
    *why = "not a parameter order";
    return std::nullopt;
  }
  const std::string_view body = order.substr(1, order.size() - 2);
  if (!IsHexDigits(body)) {
    *why = "not hexadecimal";
    return std::nullopt;
  }
  // The value is two or six digits after two code digits, so a valid body has 4 or 8 digits, plus
  // 2 reader digits in the long form.
  const size_t idDigits = shortForm ? 0 : 2;
  if (body.size() != 4 + idDigits && body.size() != 8 + idDigits) {
    *why = "wrong length for a parameter order";
    return std::nullopt;
  }
  ParameterOrder parsed;
  // Example: "[0A05FF]" gives code 0x0A, 6 - 2 - 2 = 2 value digits, value 0x05 and reader 0xFF;
  // "(0A000123)" with parentheses gives code 0x0A, value 0x000123 in six digits and no reader.
  parsed.code = static_cast<uint8_t>(HexValue(body.substr(0, 2)));
  parsed.valueDigits = static_cast<int>(body.size() - 2 - idDigits);
  parsed.value = HexValue(body.substr(2, static_cast<size_t>(parsed.valueDigits)));
  if (!shortForm) parsed.readerId = static_cast<uint8_t>(HexValue(body.substr(body.size() - 2)));
  return parsed;
}

std::vector<SimTag> MakeTags(Rng& rng, int count, uint32_t idLimit, int levelLo, int levelHi) {
  std::vector<SimTag> tags;
  // Draws again whenever an identifier repeats, so the result holds `count` distinct identifiers;
  // every tag starts absent.
  while (static_cast<int>(tags.size()) < count) {
    SimTag tag;
    tag.id = rng.Below(idLimit);
    if (std::any_of(tags.begin(), tags.end(), [&](const SimTag& t) { return t.id == tag.id; })) continue;
    tag.level = rng.Between(levelLo, levelHi);
    tags.push_back(tag);
  }
  return tags;
}

int PresentCount(const std::vector<SimTag>& tags) {
  return static_cast<int>(std::count_if(tags.begin(), tags.end(), [](const SimTag& t) { return t.present; }));
}

void StepPresence(Rng& rng, std::vector<SimTag>& tags, uint32_t oneIn) {
  // When it acts it toggles one random tag, but never removes the last present tag; with none
  // present the toggle makes the chosen tag present.
  if (tags.empty() || !rng.OneIn(oneIn)) return;
  SimTag& tag = tags[rng.Below(static_cast<uint32_t>(tags.size()))];
  if (tag.present && PresentCount(tags) == 1) return;
  tag.present = !tag.present;
}

SimTag& PickPresent(Rng& rng, std::vector<SimTag>& tags) {
  const int present = PresentCount(tags);
  // With nobody present a random tag is made present, so the caller always gets a present tag and
  // the vector is changed.
  if (present == 0) {
    SimTag& tag = tags[rng.Below(static_cast<uint32_t>(tags.size()))];
    tag.present = true;
    return tag;
  }
  // Counts down among present tags only: with 3 present and pick 1, the second present tag in
  // vector order is returned.
  int pick = static_cast<int>(rng.Below(static_cast<uint32_t>(present)));
  for (SimTag& tag : tags) {
    if (tag.present && pick-- == 0) return tag;
  }
  return tags.front();  // not reached
}

}  // namespace koru::sim
