#pragma once
// A simulated device: what it sends on its own and how it answers orders.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace koru::sim {

enum class DeviceKind { Orbx, Kvr, Zolt, RecZolt, Tiv, Lux, Rux, Wq, Humidity, Temperature, Vexa };

inline constexpr std::array<DeviceKind, 11> kAllDeviceKinds = {
    DeviceKind::Orbx, DeviceKind::Kvr,      DeviceKind::Zolt,        DeviceKind::RecZolt,
    DeviceKind::Tiv,  DeviceKind::Lux,      DeviceKind::Rux,         DeviceKind::Wq,
    DeviceKind::Humidity, DeviceKind::Temperature, DeviceKind::Vexa};

// "ORBX", "KVR", ... as the terminal names its reader modes.
std::string_view DeviceKindName(DeviceKind kind);
// Letter case is not significant.
std::optional<DeviceKind> DeviceKindFromName(std::string_view name);

inline constexpr uint8_t kDefaultCommitValue = 0xA5;

struct DeviceOptions {
  uint64_t seed = 1;
  // The value a KVR requires in its Register Changes order before it keeps new values.
  uint8_t commitValue = kDefaultCommitValue;
};

struct OrderResult {
  enum class Outcome {
    Answered,  // `answer` goes back on the link
    Accepted,  // understood, nothing to answer (the ZOLT radio acknowledgement)
    Ignored,   // not understood; `note` says why
  };
  Outcome outcome = Outcome::Ignored;
  std::string answer;
  std::string note;
};

struct DeviceCounters {
  uint64_t radioTests = 0;  // keep-alives that ask the terminal for a radio acknowledgement
  uint64_t acks = 0;        // radio acknowledgements received
  uint64_t commits = 0;     // accepted KVR Register Changes orders
};

class Device {
 public:
  virtual ~Device() = default;
  virtual DeviceKind Kind() const = 0;
  // Raw bytes framed by 0x5B ... 0x5D, which the terminal shows as hexadecimal text.
  virtual bool BinaryFrames() const { return false; }
  // KVR readers also take orders framed by "(" and ")".
  virtual bool TakesParenthesisOrders() const { return false; }
  // The next frame the device sends on its own, as the bytes on the link.
  virtual std::string NextFrame() = 0;
  // One order as cut from the link, its markers included.
  virtual OrderResult HandleOrder(std::string_view order) = 0;
  const DeviceCounters& Counters() const { return counters_; }

 protected:
  DeviceCounters counters_;
};

std::unique_ptr<Device> MakeDevice(DeviceKind kind, const DeviceOptions& options);

}  // namespace koru::sim
