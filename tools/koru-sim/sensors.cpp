// Readers relaying sensor tags (TIV, LUX, RUX, WQ, HUMIDITY, TEMPERATURE) and the VEXA
// train-wash installation. None of them takes orders.
#include <cmath>

#include "device_util.h"

namespace koru::sim {
namespace {

constexpr uint32_t kReaderNumber = 0x01;

// 12-bit reading of the humidity sensor for a relative humidity in percent: the inverse of
// RH = 0.0367 x - 2.0468 - 1.5955e-6 x^2 on its rising branch.
uint32_t HumidityReading(double percent) {
  const double a = 1.5955e-6, b = 0.0367, c = 2.0468 + percent;
  const double x = (b - std::sqrt(b * b - 4 * a * c)) / (2 * a);
  return static_cast<uint32_t>(std::clamp(std::lround(x), 0L, 4095L));
}

// Lux as exponent E (one digit) and mantissa M (one byte): lux = 2^E * 0.01 * 16 M.
void LuxFields(double lux, uint32_t* exponent, uint32_t* mantissa) {
  uint32_t e = 0;
  while (e < 15 && lux / (0.16 * std::ldexp(1.0, static_cast<int>(e))) > 255.0) ++e;
  *exponent = e;
  *mantissa = static_cast<uint32_t>(std::min(255L, std::lround(lux / (0.16 * std::ldexp(1.0, static_cast<int>(e))))));
}

class SensorTagDevice final : public Device {
 public:
  SensorTagDevice(DeviceKind kind, const DeviceOptions& options) : kind_(kind), rng_(options.seed) {
    const bool wq = kind == DeviceKind::Wq;
    tags_ = MakeTags(rng_, 5, wq ? 0x100000 : 0x1000, 0x30, 0xB0);
    for (SimTag& tag : tags_) Init(tag);
    tags_[0].present = true;
  }

  DeviceKind Kind() const override { return kind_; }

  std::string NextFrame() override {
    StepPresence(rng_, tags_, 10);
    SimTag& tag = PickPresent(rng_, tags_);
    tag.level = Drift(rng_, tag.level, 5, 0x10, 0xD0);
    const std::string hf = Hex(static_cast<uint32_t>(tag.level), 2);
    const std::string ir = Hex(kReaderNumber, 2);
    const int tagDigits = tag.wide ? 4 : 3;
    switch (kind_) {
      case DeviceKind::Humidity: {
        tag.reading = Drift(rng_, tag.reading, 6, 150, 950);  // tenths of a percent
        return "[" + hf + Hex(tag.id, 3) + Hex(HumidityReading(tag.reading / 10.0), 3) + ir + "]";
      }
      case DeviceKind::Temperature: {
        // Sixteenths of a degree around the tag's own place (freezer, fridge, room, outdoors).
        tag.reading = Drift(rng_, tag.reading, 3, tag.aux - 48, tag.aux + 48);
        return "[" + hf + Hex(tag.id, 3) + Hex(static_cast<uint32_t>(tag.reading) & 0xFFF, 3) + ir + "]";
      }
      case DeviceKind::Tiv: {
        // B: the beacon the tag last passed (ID BF) and its level there (RSSI BF).
        if (rng_.OneIn(12)) tag.aux = rng_.Between(1, tag.wide ? 0x7FF : 0x7F);
        tag.reading = Drift(rng_, tag.reading, 2, 0, 31);
        const uint32_t b = (static_cast<uint32_t>(tag.aux) << 5) | static_cast<uint32_t>(tag.reading);
        return "[" + hf + Hex(tag.id, tagDigits) + Hex(b, tagDigits) + ir + "]";
      }
      case DeviceKind::Lux: {
        // Centilux, wandering by a few percent per report.
        const double factor = 1.0 + (rng_.Unit() - 0.5) * 0.08;
        tag.reading = std::clamp(static_cast<int>(tag.reading * factor), 500, 10000000);
        uint32_t e = 0, m = 0;
        LuxFields(tag.reading / 100.0, &e, &m);
        return "[" + hf + Hex(tag.id, 3) + Hex(e, 1) + Hex(m, 2) + ir + "]";
      }
      case DeviceKind::Rux: {
        tag.reading = (tag.reading + rng_.Between(0, 3)) % 1024;  // a counter of passages
        const uint32_t flag = rng_.OneIn(10) ? 1 : 0;
        const uint32_t c = (static_cast<uint32_t>(tag.reading) << 2) | flag;
        return "[" + hf + Hex(tag.id, tagDigits) + Hex(c, tagDigits) + ir + "]";
      }
      case DeviceKind::Wq: {
        if (rng_.OneIn(8)) tag.reading ^= 1;  // the switch
        const uint32_t s = static_cast<uint32_t>(tag.reading & 1) | (tag.aux ? 2u : 0u);  // low battery
        return "[" + hf + Hex(s, 1) + Hex(tag.id, tag.wide ? 7 : 5) + ir + "]";
      }
      default:
        return {};
    }
  }

  OrderResult HandleOrder(std::string_view) override { return Ignore("this reader takes no orders"); }

 private:
  void Init(SimTag& tag) {
    switch (kind_) {
      case DeviceKind::Humidity:
        tag.reading = rng_.Between(300, 700);
        break;
      case DeviceKind::Temperature: {
        static constexpr int kPlaces[] = {-18 * 16, 4 * 16, 21 * 16, 12 * 16};
        tag.aux = kPlaces[rng_.Below(std::size(kPlaces))];
        tag.reading = tag.aux;
        break;
      }
      case DeviceKind::Tiv:
        tag.wide = rng_.OneIn(3);
        if (tag.wide) tag.id |= rng_.Below(0x10) << 12;
        tag.aux = rng_.Between(1, 0x7F);
        tag.reading = rng_.Between(8, 28);
        break;
      case DeviceKind::Lux:
        tag.reading = rng_.Between(5000, 80000);
        break;
      case DeviceKind::Rux:
        tag.wide = rng_.OneIn(3);
        if (tag.wide) tag.id |= rng_.Below(0x10) << 12;
        tag.reading = rng_.Between(0, 1023);
        break;
      case DeviceKind::Wq:
        tag.wide = rng_.OneIn(3);
        if (tag.wide) tag.id |= rng_.Below(0x100) << 20;
        tag.aux = rng_.OneIn(5) ? 1 : 0;
        break;
      default:
        break;
    }
  }

  DeviceKind kind_;
  Rng rng_;
  std::vector<SimTag> tags_;
};

// One train of the fleet that passes the washing installation.
struct Train {
  const char* id;    // eight characters, blank to "_"
  const char* type;  // two characters
};
constexpr Train kFleet[] = {{"TR012345", "AB"}, {"Z2N04711", "Z2"}, {"RE 80112", "RE"},
                            {"BB 26001", "BB"}, {"TE0A0231", "TE"}};

// Two characters of the 6-bit alphabet in three hexadecimal digits.
std::string SixBitPair(char first, char second) {
  const auto code = [](char c) { return static_cast<uint32_t>(c - 0x20) & 0x3F; };
  return Hex((code(first) << 6) | code(second), 3);
}

class VexaDevice final : public Device {
 public:
  explicit VexaDevice(const DeviceOptions& options) : rng_(options.seed) {
    for (size_t i = 0; i < std::size(kFleet); ++i) {
      programme_[i] = rng_.Between(1, 12);
      beacon_[i] = rng_.Between(1, 0x7F);
      rssi_[i] = rng_.Between(10, 28);
    }
  }

  DeviceKind Kind() const override { return DeviceKind::Vexa; }

  std::string NextFrame() override {
    const size_t i = rng_.Below(std::size(kFleet));
    const Train& train = kFleet[i];
    rssi_[i] = Drift(rng_, rssi_[i], 3, 0, 31);
    paramVexa_ = Drift(rng_, paramVexa_, 2, 0, 255);
    paramQov_ = Drift(rng_, paramQov_, 2, 0, 255);
    const bool wash = !rng_.OneIn(4);
    const uint32_t w = (wash ? 0x40u : 0u) | static_cast<uint32_t>(programme_[i]);
    std::string payload = Hex(w, 2);
    for (int g = 0; g < 4; ++g) payload += SixBitPair(train.id[2 * g], train.id[2 * g + 1]);
    payload += SixBitPair(train.type[0], train.type[1]);
    payload += Hex((static_cast<uint32_t>(beacon_[i]) << 5) | static_cast<uint32_t>(rssi_[i]), 3);
    payload += Hex(static_cast<uint32_t>(paramVexa_), 2) + Hex(static_cast<uint32_t>(paramQov_), 2);
    return "[00" + payload + "00]";
  }

  OrderResult HandleOrder(std::string_view) override { return Ignore("this installation takes no orders"); }

 private:
  Rng rng_;
  int programme_[std::size(kFleet)] = {};
  int beacon_[std::size(kFleet)] = {};
  int rssi_[std::size(kFleet)] = {};
  int paramVexa_ = 0x0A;
  int paramQov_ = 0x14;
};

}  // namespace

std::unique_ptr<Device> MakeSensorTagDevice(DeviceKind kind, const DeviceOptions& options) {
  return std::make_unique<SensorTagDevice>(kind, options);
}
std::unique_ptr<Device> MakeVexaDevice(const DeviceOptions& options) {
  return std::make_unique<VexaDevice>(options);
}

}  // namespace koru::sim
