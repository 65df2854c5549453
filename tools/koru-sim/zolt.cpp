// ZOLT lone-worker devices and the RECZOLT receivers that relay them.
#include <algorithm>

#include "device_util.h"

namespace koru::sim {
namespace {

// The terminal cuts ZOLT frames by searching the hexadecimal text of the bytes for "5B" and
// "5D" at any position, also across two bytes (A5 B2 reads "A5B2"). A serial listener in
// frame mode may also open frames on "(" and close them on ")". A body is sent only when none
// of this can cut it.
bool FramingSafe(std::string_view body) {
  const std::string hex = BytesToHexText(body);
  if (hex.find("5B") != std::string::npos || hex.find("5D") != std::string::npos) return false;
  return std::none_of(body.begin(), body.end(), [](char c) { return c == '(' || c == ')'; });
}

// Status bodies of one ZOLT: tag count and alarm flags, reader info, tag records.
class ZoltStatusMaker {
 public:
  ZoltStatusMaker(Rng& rng, int maxTags) : rng_(rng), maxTags_(maxTags), tags_(MakeTags(rng, 6, 0x10000, 0x18, 0x70)) {
    do {
      readerInfo_ = static_cast<uint8_t>(rng_.Between(0x01, 0xFE));
    } while (!FramingSafe(KeepAlive()) || !FramingSafe(RadioTest()));
    battery_ = rng_.Between(40, 100);
  }

  uint8_t ReaderInfo() const { return readerInfo_; }

  struct Body {
    std::string bytes;
    bool radioTest = false;
  };

  Body Next() {
    for (int attempt = 0; attempt < 32; ++attempt) {
      Body body = Draw();
      if (FramingSafe(body.bytes)) return body;
    }
    return {KeepAlive(), false};
  }

 private:
  std::string KeepAlive() const { return {'\x08', '\x00', static_cast<char>(readerInfo_)}; }
  // "0802EE": a keep-alive carrying a radio link test answer, which the terminal acknowledges.
  std::string RadioTest() const { return {'\x08', '\x02', static_cast<char>(readerInfo_)}; }

  Body Draw() {
    if (charging_) {
      battery_ = std::min(100, battery_ + 3);
      if (battery_ >= 98) charging_ = false;
    } else {
      battery_ = Drift(rng_, battery_, 2, 0, 100);
      if (battery_ < 15 && rng_.OneIn(3)) charging_ = true;
    }
    StepPresence(rng_, tags_, 5);

    unsigned a = 0;  // 8 keep-alive, 4 low battery, 2 unplug, 1 manual alarm
    unsigned b = 0;  // alarm and charging bits, radio link test in the low two bits
    int count = 0;
    const uint32_t roll = rng_.Below(100);
    if (roll < 12) return {RadioTest(), true};
    if (roll < 50) {
      a = 8;
      count = rng_.OneIn(2) ? std::min(PresentCount(tags_), maxTags_) : 0;
    } else if (roll < 85) {
      count = std::max(1, std::min(PresentCount(tags_), maxTags_));
    } else {
      static constexpr unsigned kAlarms[][2] = {{1, 0}, {2, 0}, {0, 0x80}, {0, 0x40}, {0, 0x20}, {0, 0x10}, {0, 0x04}};
      const auto& alarm = kAlarms[rng_.Below(std::size(kAlarms))];
      a = alarm[0];
      b = alarm[1];
      count = 1;  // the tag nearest to the worker locates the alarm
    }
    if (battery_ < 20) a |= 4;
    if (charging_) b |= 0x08;

    std::string bytes;
    bytes += static_cast<char>((count << 4) | static_cast<int>(a));
    bytes += static_cast<char>(b);
    bytes += static_cast<char>(readerInfo_);
    PickPresent(rng_, tags_);  // an alarm needs a tag even when none is around
    std::vector<SimTag*> around;
    for (SimTag& tag : tags_) {
      if (tag.present) around.push_back(&tag);
    }
    for (int i = 0; i < count && !around.empty(); ++i) {
      const size_t pick = rng_.Below(static_cast<uint32_t>(around.size()));
      SimTag& tag = *around[pick];
      around.erase(around.begin() + static_cast<std::ptrdiff_t>(pick));
      tag.level = Drift(rng_, tag.level, 5, 0x08, 0x90);
      bytes += static_cast<char>(tag.level);
      bytes += static_cast<char>(tag.id >> 8);
      bytes += static_cast<char>(tag.id & 0xFF);
    }
    return {bytes, false};
  }

  Rng& rng_;
  int maxTags_;
  std::vector<SimTag> tags_;
  uint8_t readerInfo_ = 0;
  int battery_ = 100;
  bool charging_ = false;
};

// The acknowledgement "[0803EE]" as the terminal writes it, or the same three bytes raw.
bool IsRadioAcknowledgement(std::string_view order, uint8_t* readerInfo) {
  if (order.size() == 8 && order.front() == '[' && order.back() == ']' && order.substr(1, 4) == "0803" &&
      IsHexDigits(order.substr(5, 2))) {
    *readerInfo = static_cast<uint8_t>(HexValue(order.substr(5, 2)));
    return true;
  }
  if (order.size() == 5 && order.front() == '[' && order.back() == ']' && order[1] == '\x08' && order[2] == '\x03') {
    *readerInfo = static_cast<uint8_t>(order[3]);
    return true;
  }
  return false;
}

// Counts acknowledgements against the radio link tests sent.
class RadioLinkTests {
 public:
  void Sent() { ++pending_; }
  OrderResult Acknowledge(uint8_t readerInfo, DeviceCounters& counters) {
    ++counters.acks;
    std::string note = "radio acknowledgement, reader info " + Hex(readerInfo, 2);
    if (pending_ == 0) return Accept(note + " (no radio link test pending)");
    --pending_;
    return Accept(note);
  }

 private:
  uint64_t pending_ = 0;
};

class ZoltDevice final : public Device {
 public:
  // At most two tag records: with its default receive length the terminal's serial listener
  // keeps no more than eleven bytes of a binary frame.
  explicit ZoltDevice(const DeviceOptions& options) : rng_(options.seed), maker_(rng_, 2) {}

  DeviceKind Kind() const override { return DeviceKind::Zolt; }
  bool BinaryFrames() const override { return true; }

  std::string NextFrame() override {
    const ZoltStatusMaker::Body body = maker_.Next();
    if (body.radioTest) {
      ++counters_.radioTests;
      tests_.Sent();
    }
    return "\x5B" + body.bytes + "\x5D";
  }

  OrderResult HandleOrder(std::string_view order) override {
    uint8_t readerInfo = 0;
    if (IsRadioAcknowledgement(order, &readerInfo)) return tests_.Acknowledge(readerInfo, counters_);
    return Ignore("unknown order");
  }

 private:
  Rng rng_;
  ZoltStatusMaker maker_;
  RadioLinkTests tests_;
};

class RecZoltDevice final : public Device {
 public:
  explicit RecZoltDevice(const DeviceOptions& options)
      : rng_(options.seed), maker_(rng_, 3), channel_(rng_.Between(0x01, 0x0F)), number_(rng_.Between(1, 9)) {}

  DeviceKind Kind() const override { return DeviceKind::RecZolt; }

  std::string NextFrame() override {
    if (rng_.OneIn(6)) return OwnStatus();
    const ZoltStatusMaker::Body body = maker_.Next();
    if (body.radioTest) {
      ++counters_.radioTests;
      tests_.Sent();
    }
    // Channel, number of the receiving RECZOLT, then the ZOLT body as hexadecimal text.
    return "[" + Hex(static_cast<uint32_t>(channel_), 2) + Hex(static_cast<uint32_t>(number_), 2) +
           BytesToHexText(body.bytes) + "]";
  }

  OrderResult HandleOrder(std::string_view order) override {
    uint8_t readerInfo = 0;
    if (IsRadioAcknowledgement(order, &readerInfo)) return tests_.Acknowledge(readerInfo, counters_);
    return Ignore("unknown order");
  }

 private:
  // Eight characters: channel, command (F1 status, F5 charge state), two unused, flags, identity.
  std::string OwnStatus() {
    chargeState_ = !chargeState_;
    unsigned flags = 0;
    if (!chargeState_) {
      if (rng_.OneIn(10)) mainsPresent_ = !mainsPresent_;
      flags = 8 | 4 | 2 | (mainsPresent_ ? 1u : 0u);  // soft OK, auto test OK, battery OK, mains
    } else {
      // Bits 4 and 2 clear report a channel reset.
      flags = (mainsPresent_ ? 8u : 0u) | (rng_.OneIn(12) ? 0u : 4u) | (rng_.OneIn(12) ? 0u : 2u);
    }
    return "[" + Hex(static_cast<uint32_t>(channel_), 2) + (chargeState_ ? "F5" : "F1") + "00" + Hex(flags, 1) +
           static_cast<char>('0' + number_) + "]";
  }

  Rng rng_;
  ZoltStatusMaker maker_;
  RadioLinkTests tests_;
  int channel_;
  int number_;
  bool chargeState_ = true;
  bool mainsPresent_ = true;
};

}  // namespace

std::unique_ptr<Device> MakeZoltDevice(const DeviceOptions& options) { return std::make_unique<ZoltDevice>(options); }
std::unique_ptr<Device> MakeRecZoltDevice(const DeviceOptions& options) {
  return std::make_unique<RecZoltDevice>(options);
}

}  // namespace koru::sim
