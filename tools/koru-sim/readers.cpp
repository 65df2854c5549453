// ORBX and KVR readers: tag traffic and the parameter orders of both families.
#include "device_util.h"
#include "parameters.h"

namespace koru::sim {
namespace {

// Identifiers stay distinct when a 16-bit radio format keeps only their low four digits.
void WidenIds(Rng& rng, std::vector<SimTag>& tags) {
  for (SimTag& tag : tags) tag.id |= rng.Below(0x100) << 16;
}

// ORBX readers number themselves in their answers; this one is reader 1.
constexpr uint8_t kOrbxReaderNumber = 0x01;

class OrbxDevice final : public Device {
 public:
  explicit OrbxDevice(const DeviceOptions& options)
      : rng_(options.seed), params_(OrbxParameters()),
        tags_(MakeTags(rng_, 6, 0x10000, 0x30, 0xB0)) {
    WidenIds(rng_, tags_);
    tags_[0].present = true;
    tags_[1].present = true;
  }

  DeviceKind Kind() const override { return DeviceKind::Orbx; }

  std::string NextFrame() override {
    StepPresence(rng_, tags_, 6);
    if (rng_.OneIn(8)) {  // stack count: NN tags in the stack of reader RR
      return "[" + Hex(static_cast<uint32_t>(PresentCount(tags_)), 2) + Hex(kOrbxReaderNumber, 2) + "]";
    }
    SimTag& tag = PickPresent(rng_, tags_);
    tag.level = Drift(rng_, tag.level, 6, 0x10, 0xC8);
    // 16-bit radio frames carry four identifier digits, the longer formats six.
    const bool shortIds = params_.ValueOf(0x10) == 0x01;
    return "[" + Hex(static_cast<uint32_t>(tag.level), 2) + Hex(tag.id, shortIds ? 4 : 6) +
           Hex(kOrbxReaderNumber, 2) + "]";
  }

  OrderResult HandleOrder(std::string_view order) override {
    std::string why;
    const auto parsed = ParseParameterOrder(order, false, &why);
    if (!parsed) return Ignore(why);
    if (parsed->valueDigits != 2) return Ignore("ORBX parameters take two value digits");
    const auto hit = params_.Find(parsed->code);
    if (!hit) return Ignore("unknown parameter code " + Hex(parsed->code, 2));
    const std::string name(params_.Parameter(hit->index).name);
    if (hit->write) {
      params_.Set(hit->index, parsed->value);
      return Answer("[OK" + Hex(parsed->code, 2) + Hex(parsed->value, 2) + Hex(kOrbxReaderNumber, 2) + "]",
                    "write " + name + " = " + Hex(parsed->value, 2));
    }
    const uint32_t value = params_.Value(hit->index);
    return Answer("[" + Hex(parsed->code, 2) + Hex(value, 2) + Hex(kOrbxReaderNumber, 2) + "]",
                  "read " + name + " = " + Hex(value, 2));
  }

 private:
  Rng rng_;
  ParameterTable params_;
  std::vector<SimTag> tags_;
};

// The level leads a KVR event ("[XX..."), where a parameter answer has its read code. No read
// code lies in this range, so that a parameter duplication never takes an event for an answer.
constexpr int kKvrLevelLow = 0x30;
constexpr int kKvrLevelHigh = 0x7F;

// Event kinds of a KVR status byte (bits 7-6).
constexpr int kPassageEvent = 0;
constexpr int kStackEvent = 1;
constexpr int kParkingEvent = 2;

class KvrDevice final : public Device {
 public:
  explicit KvrDevice(const DeviceOptions& options)
      : rng_(options.seed), params_(KvrParameters()), commitValue_(options.commitValue),
        tags_(MakeTags(rng_, 8, 0x10000, kKvrLevelLow + 8, kKvrLevelHigh - 8)) {
    WidenIds(rng_, tags_);
  }

  DeviceKind Kind() const override { return DeviceKind::Kvr; }
  bool TakesParenthesisOrders() const override { return true; }

  // Every frame is a tag entering or leaving the field: [XX TTTTTT SS] with the level in XX.
  std::string NextFrame() override {
    SimTag& tag = tags_[rng_.Below(static_cast<uint32_t>(tags_.size()))];
    tag.present = !tag.present;
    tag.level = Drift(rng_, tag.level, 6, kKvrLevelLow, kKvrLevelHigh);
    if (tag.present) {
      // The kind is chosen on entry so that the exit reports the same kind.
      const uint32_t roll = rng_.Below(10);
      const bool parking = params_.ValueOf(0xCC) == 0x01;
      tag.aux = roll < 2 ? kStackEvent : (roll < 4 && parking) ? kParkingEvent : kPassageEvent;
    }
    const uint32_t readerId = params_.ValueOf(0x09) & 0x3F;
    // Bit 0 is shared by the reader number and the entry/exit flag; the flag wins.
    const uint32_t status = (static_cast<uint32_t>(tag.aux) << 6) | (readerId & 0x3E) | (tag.present ? 1u : 0u);
    const bool shortIds = params_.ValueOf(0x10) == 0x01;  // 16-bit radio frames
    return "[" + Hex(static_cast<uint32_t>(tag.level), 2) + Hex(shortIds ? (tag.id & 0xFFFF) : tag.id, 6) +
           Hex(status, 2) + "]";
  }

  OrderResult HandleOrder(std::string_view order) override {
    std::string why;
    const auto parsed = ParseParameterOrder(order, true, &why);
    if (!parsed) return Ignore(why);
    const auto hit = params_.Find(parsed->code);
    if (!hit) return Ignore("unknown parameter code " + Hex(parsed->code, 2));
    const SimParameter& p = params_.Parameter(hit->index);
    const std::string name(p.name);
    const int digits = p.size * 2;

    if (!hit->write) {  // the value digits of a read order are not looked at
      const uint32_t value = params_.Value(hit->index);
      return Answer("[" + Hex(p.readCode, 2) + Hex(value, digits) + "]", "read " + name + " = " + Hex(value, digits));
    }
    if (parsed->valueDigits != digits) {
      return Ignore(name + " takes " + std::to_string(digits) + " value digits");
    }
    if (p.readCode == 0) {  // Register Changes
      if (parsed->value != commitValue_) {
        return Ignore("Register Changes with " + Hex(parsed->value, 2) + " instead of the commit value " +
                      Hex(commitValue_, 2) + "; nothing committed");
      }
      ++counters_.commits;
      return Answer("[OK" + Hex(p.writeCode, 2) + Hex(commitValue_, 2) + "]", "changes committed");
    }
    params_.Set(hit->index, parsed->value);
    const std::string note = "write " + name + " = " + Hex(parsed->value, digits);
    if (p.size == 3) {
      // Three-byte values are echoed under their read code, without "OK".
      return Answer("[" + Hex(p.readCode, 2) + Hex(parsed->value, 6) + "]", note);
    }
    return Answer("[OK" + Hex(parsed->code, 2) + Hex(parsed->value, 2) + "]", note);
  }

 private:
  Rng rng_;
  ParameterTable params_;
  uint8_t commitValue_;
  std::vector<SimTag> tags_;
};

}  // namespace

std::unique_ptr<Device> MakeOrbxDevice(const DeviceOptions& options) {
  return std::make_unique<OrbxDevice>(options);
}
std::unique_ptr<Device> MakeKvrDevice(const DeviceOptions& options) {
  return std::make_unique<KvrDevice>(options);
}

}  // namespace koru::sim
