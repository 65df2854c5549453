// The simulated devices in process: their answers to orders and the frames they send, checked
// against what the terminal's decoders and parameter duplication accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device.h"

namespace koru::sim {
namespace {

std::unique_ptr<Device> Make(DeviceKind kind, uint64_t seed = 7) {
  DeviceOptions options;
  options.seed = seed;
  return MakeDevice(kind, options);
}

std::vector<std::string> Frames(Device& device, int count) {
  std::vector<std::string> frames;
  for (int i = 0; i < count; ++i) frames.push_back(device.NextFrame());
  return frames;
}

bool AllHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

uint32_t HexOf(std::string_view digits) { return static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16)); }

std::string ToHexText(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

// Payload of a bracketed ASCII frame, or "?" when the frame is not "[...]".
std::string Payload(const std::string& frame) {
  if (frame.size() < 2 || frame.front() != '[' || frame.back() != ']') return "?";
  return frame.substr(1, frame.size() - 2);
}

// Sends each order in turn to one device, so that state carries from case to case.
struct OrderCase {
  const char* order;
  const char* answer;  // nullptr: ignored
};

void ExpectDialogue(Device& device, const std::vector<OrderCase>& cases) {
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.order);
    const OrderResult result = device.HandleOrder(c.order);
    if (c.answer) {
      EXPECT_EQ(result.outcome, OrderResult::Outcome::Answered) << result.note;
      EXPECT_EQ(result.answer, c.answer);
    } else {
      EXPECT_EQ(result.outcome, OrderResult::Outcome::Ignored);
      EXPECT_TRUE(result.answer.empty());
      EXPECT_FALSE(result.note.empty());
    }
  }
}

TEST(SimKvr, AnswersReadWriteAndCommitOrders) {
  auto kvr = Make(DeviceKind::Kvr);
  ExpectDialogue(*kvr, {
      {"[010001]", "[0102]"},          // Operating Mode, default On Line
      {"(0100)", "[0102]"},            // short format
      {"[020401]", "[OK0204]"},
      {"[010001]", "[0104]"},          // the write took effect
      {"(0202)", "[OK0202]"},
      {"[0b0001]", "[0BA0]"},          // lower-case digits are read too
      {"[090001]", "[0901]"},
      {"[190501]", "[OK1905]"},        // identifier change
      {"[090005]", "[0905]"},
      {"[0A0001]", nullptr},           // 0A is no Reader ID code
      {"[F000000001]", "[F0000000]"},
      {"[F112345601]", "[F0123456]"},  // echoed under the read code, without OK
      {"[F00001]", "[F0123456]"},      // a read with two value digits still gets six
      {"(F1ABCDEF)", "[F0ABCDEF]"},
      {"(F200)", "[F2FFFFFF]"},
      {"[F0000001]", nullptr},         // eight characters: neither long form
      {"[F11201]", nullptr},           // a three-byte write needs six digits
      {"[0212345601]", nullptr},       // a one-byte write takes two
      {"[9E0001]", "[9E00]"},
      {"[9BA501]", "[OK9BA5]"},
      {"[9B0001]", nullptr},           // not the commit value
      {"[000001]", nullptr},           // Register Changes cannot be read
      {"[ZZ0001]", nullptr},
      {"[01]", nullptr},
      {"[0100010]", nullptr},
      {"(010001)", nullptr},           // short format carries no identifier
      {"[EE0001]", nullptr},
  });
  EXPECT_EQ(kvr->Counters().commits, 1u);
}

TEST(SimKvr, CommitValueIsConfigurable) {
  DeviceOptions options;
  options.commitValue = 0x3C;
  auto kvr = MakeDevice(DeviceKind::Kvr, options);
  ExpectDialogue(*kvr, {{"[9BA501]", nullptr}, {"[9B3C01]", "[OK9B3C]"}});
}

// The terminal's duplication: the answer must hold the expected prefix followed by the value
// digits and at least one more character.
std::optional<std::string> DuplicationValue(const std::string& answer, const std::string& prefix, int digits) {
  const size_t at = answer.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const size_t v = at + prefix.size();
  if (v + static_cast<size_t>(digits) >= answer.size()) return std::nullopt;
  std::string value = answer.substr(v, static_cast<size_t>(digits));
  if (!AllHex(value)) return std::nullopt;
  return value;
}

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

struct Entry {
  unsigned read, write;
  int size;
};
// Every entry the terminal's parameter duplication copies, the two it never copies included.
constexpr Entry kDuplicationEntries[] = {
    {0x01, 0x02, 1}, {0x03, 0x04, 1}, {0x05, 0x06, 1}, {0x09, 0x19, 1}, {0x0B, 0x0C, 1}, {0x10, 0x11, 1},
    {0x12, 0x13, 1}, {0x14, 0x15, 1}, {0x16, 0x17, 1}, {0x1C, 0x1D, 1}, {0x24, 0x25, 1}, {0x26, 0x27, 1},
    {0x28, 0x29, 1}, {0x2A, 0x2B, 1}, {0x2C, 0x2D, 1}, {0x2E, 0x2F, 1}, {0xF0, 0xF1, 3}, {0x82, 0x83, 1},
    {0x84, 0x85, 1}, {0x86, 0x87, 1}, {0x9E, 0x9F, 1}, {0xF2, 0xF3, 3}, {0xF4, 0xF5, 3}, {0xC0, 0xC1, 1},
    {0xC2, 0xC3, 1}, {0xC4, 0xC5, 1}, {0xC6, 0xC7, 1}, {0xC8, 0xC9, 1}, {0xCA, 0xCB, 1}, {0xCC, 0xCD, 1},
};

TEST(SimKvr, ReadsAndWritesEveryDuplicationEntry) {
  auto kvr = Make(DeviceKind::Kvr);
  for (const Entry& e : kDuplicationEntries) {
    SCOPED_TRACE(Hex2(e.read));
    const int digits = e.size * 2;
    const std::string readOrder = "[" + Hex2(e.read) + std::string(static_cast<size_t>(digits), '0') + "01]";
    const auto before = DuplicationValue(kvr->HandleOrder(readOrder).answer, "[" + Hex2(e.read), digits);
    ASSERT_TRUE(before.has_value());

    // Write a different value and expect the echo the duplication checks.
    const uint32_t newValue = (HexOf(*before) + 0x11) & (e.size == 3 ? 0xFFFFFFu : 0xFFu);
    char valueText[8];
    std::snprintf(valueText, sizeof valueText, "%0*X", digits, newValue);
    const std::string writeOrder = "[" + Hex2(e.write) + valueText + "01]";
    const std::string echoPrefix = e.size == 3 ? "[" + Hex2(e.read) : "[OK" + Hex2(e.write);
    EXPECT_EQ(DuplicationValue(kvr->HandleOrder(writeOrder).answer, echoPrefix, digits), valueText);
    EXPECT_EQ(DuplicationValue(kvr->HandleOrder(readOrder).answer, "[" + Hex2(e.read), digits), valueText);
  }
  EXPECT_EQ(DuplicationValue(kvr->HandleOrder("[9BA501]").answer, "[OK9B", 2), "A5");
}

TEST(SimKvr, AnswersAreShownByTheDecoder) {
  // Size-1 answers must be four or six hexadecimal payload characters once "OK" is dropped.
  auto kvr = Make(DeviceKind::Kvr);
  for (const char* order : {"[010001]", "[020201]", "(1200)", "[130301]", "[9BA501]", "[190701]"}) {
    std::string payload = Payload(kvr->HandleOrder(order).answer);
    if (payload.find("OK") != std::string::npos) payload.erase(0, 2);
    EXPECT_TRUE(AllHex(payload)) << order;
    EXPECT_TRUE(payload.size() == 4 || payload.size() == 6) << order;
  }
}

TEST(SimOrbx, AnswersParameterOrders) {
  auto orbx = Make(DeviceKind::Orbx);
  ExpectDialogue(*orbx, {
      {"[010101]", "[010101]"},  // Operating Mode On Line, reader 01
      {"[020301]", "[OK020301]"},
      {"[010101]", "[010301]"},
      {"[240001]", "[24A501]"},
      {"[0B0001]", "[0BFE01]"},
      {"[220001]", "[220201]"},
      {"[2F2301]", "[OK2F2301]"},
      {"[C9FF01]", "[OKC9FF01]"},
      {"[C80001]", "[C8FF01]"},
      {"[090001]", nullptr},  // no Reader ID parameter on ORBX
      {"(0100)", nullptr},    // no short format either
      {"[F000000001]", nullptr},
      {"[0101]", nullptr},
      {"010101", nullptr},
  });
}

TEST(SimOrbx, AnswersAreParameterFormsOfTheDecoder) {
  auto orbx = Make(DeviceKind::Orbx);
  for (const char* order : {"[010101]", "[020101]", "[C80001]", "[C98001]", "[1F1001]"}) {
    std::string payload = Payload(orbx->HandleOrder(order).answer);
    if (payload.find("OK") != std::string::npos) payload.erase(0, 2);
    EXPECT_EQ(payload.size(), 6u) << order;
    EXPECT_TRUE(AllHex(payload)) << order;
  }
}

TEST(SimOrbx, SendsDetectionsAndStackCountsOfASmallPopulation) {
  auto orbx = Make(DeviceKind::Orbx);
  std::set<std::string> ids;
  std::map<std::string, int> lastLevel;
  int stackCounts = 0, detections = 0;
  for (const std::string& frame : Frames(*orbx, 600)) {
    const std::string payload = Payload(frame);
    ASSERT_TRUE(AllHex(payload)) << frame;
    if (payload.size() == 4) {
      ++stackCounts;
      EXPECT_LE(HexOf(payload.substr(0, 2)), 6u) << frame;
      EXPECT_EQ(payload.substr(2), "01") << frame;
      continue;
    }
    ASSERT_EQ(payload.size(), 8u) << frame;  // 16-bit radio frames by default
    ++detections;
    const std::string id = payload.substr(2, 4);
    const int level = static_cast<int>(HexOf(payload.substr(0, 2)));
    if (lastLevel.count(id)) {
      EXPECT_LE(std::abs(level - lastLevel[id]), 6) << frame;
    }
    lastLevel[id] = level;
    ids.insert(id);
  }
  EXPECT_GT(stackCounts, 0);
  EXPECT_GT(detections, stackCounts);
  EXPECT_GE(ids.size(), 3u);
  EXPECT_LE(ids.size(), 6u);

  // 24-bit radio frames give ten-digit detections.
  ASSERT_EQ(orbx->HandleOrder("[110201]").outcome, OrderResult::Outcome::Answered);
  for (const std::string& frame : Frames(*orbx, 100)) {
    const std::string payload = Payload(frame);
    EXPECT_TRUE(AllHex(payload) && (payload.size() == 4 || payload.size() == 10)) << frame;
  }
}

TEST(SimKvr, TagEventsAlternateEntryAndExitPerTag) {
  auto kvr = Make(DeviceKind::Kvr);
  const auto check = [&](int count, uint32_t readerBits, bool parkingAllowed) {
    std::map<std::string, std::pair<bool, uint32_t>> last;  // id -> (entered, kind)
    bool sawParking = false;
    for (const std::string& frame : Frames(*kvr, count)) {
      const std::string payload = Payload(frame);
      ASSERT_EQ(payload.size(), 10u) << frame;
      ASSERT_TRUE(AllHex(payload)) << frame;
      const std::string id = payload.substr(2, 6);
      const uint32_t status = HexOf(payload.substr(8, 2));
      const bool entry = status & 1;
      const uint32_t kind = status >> 6;
      // A duplication reading a parameter must never take an event for its answer.
      for (const Entry& e : kDuplicationEntries) {
        EXPECT_NE(frame.rfind("[" + Hex2(e.read), 0), 0u) << frame;
      }
      EXPECT_EQ(status & 0x3E, readerBits) << frame;
      EXPECT_NE(kind, 3u) << frame;
      if (kind == 2) sawParking = true;
      if (last.count(id)) {
        EXPECT_NE(last[id].first, entry) << "two " << (entry ? "entries" : "exits") << " in a row: " << frame;
        if (!entry) {
          EXPECT_EQ(last[id].second, kind) << "exit of another kind than the entry: " << frame;
        }
      }
      last[id] = {entry, kind};
    }
    EXPECT_EQ(sawParking, parkingAllowed);
    EXPECT_LE(last.size(), 8u);
  };
  check(400, 0x00, false);  // reader 1: bit 0 is the entry flag
  ASSERT_EQ(kvr->HandleOrder("[192A01]").answer, "[OK192A]");
  ASSERT_EQ(kvr->HandleOrder("[CD0101]").answer, "[OKCD01]");  // parking frames on
  check(400, 0x2A, true);
}

// The hexadecimal text the terminal builds from a binary frame must hold "5B" only at its start
// and "5D" only at its end, wherever the digits of neighbouring bytes meet.
TEST(SimZolt, BinaryFramesCannotBeCutWrongly) {
  auto zolt = Make(DeviceKind::Zolt);
  EXPECT_TRUE(zolt->BinaryFrames());
  int keepAlives = 0, alarms = 0, withTags = 0, radioTests = 0;
  for (const std::string& frame : Frames(*zolt, 3000)) {
    const std::string hex = ToHexText(frame);
    ASSERT_EQ(hex.find("5B"), 0u) << hex;
    ASSERT_EQ(hex.find("5B", 1), std::string::npos) << hex;
    ASSERT_EQ(hex.find("5D"), hex.size() - 2) << hex;
    ASSERT_EQ(frame.find_first_of("()"), std::string::npos) << hex;
    // One marker and at most eleven bytes: what the serial listener keeps by default.
    ASSERT_LE(frame.size(), 13u) << hex;
    const std::string body = hex.substr(2, hex.size() - 4);
    const uint32_t tagCount = HexOf(body.substr(0, 1));
    ASSERT_EQ(body.size(), 6 + 6 * tagCount) << hex;
    const uint32_t a = HexOf(body.substr(1, 1)), b = HexOf(body.substr(2, 2));
    if (body.substr(0, 4) == "0802") ++radioTests;
    if (a & 8) ++keepAlives;
    if ((a & 3) || (b & 0xF4)) ++alarms;
    if (tagCount > 0) ++withTags;
  }
  EXPECT_GT(keepAlives, 0);
  EXPECT_GT(alarms, 0);
  EXPECT_GT(withTags, 0);
  EXPECT_GT(radioTests, 0);
  EXPECT_EQ(zolt->Counters().radioTests, static_cast<uint64_t>(radioTests));
}

// Runs frames until a radio link test and returns its reader info digits.
std::string NextRadioTest(Device& device, bool binary) {
  for (int i = 0; i < 1000; ++i) {
    const std::string frame = device.NextFrame();
    const std::string text = binary ? ToHexText(frame) : frame;
    const std::string body = binary ? text.substr(2, text.size() - 4) : Payload(text).substr(4);
    if (body.size() == 6 && body.rfind("0802", 0) == 0) return body.substr(4);
  }
  return {};
}

TEST(SimZolt, CountsRadioAcknowledgements) {
  for (DeviceKind kind : {DeviceKind::Zolt, DeviceKind::RecZolt}) {
    SCOPED_TRACE(DeviceKindName(kind));
    auto device = Make(kind);
    const std::string info = NextRadioTest(*device, kind == DeviceKind::Zolt);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(device->HandleOrder("[0803" + info + "]").outcome, OrderResult::Outcome::Accepted);
    EXPECT_EQ(device->Counters().acks, 1u);
    // The same acknowledgement as raw bytes.
    const std::string raw = {'[', '\x08', '\x03', static_cast<char>(HexOf(info)), ']'};
    EXPECT_EQ(device->HandleOrder(raw).outcome, OrderResult::Outcome::Accepted);
    EXPECT_EQ(device->Counters().acks, 2u);
    for (const char* other : {"[0804" "0F]", "[0803]", "[0803ZZ]", "[010001]"}) {
      EXPECT_EQ(device->HandleOrder(other).outcome, OrderResult::Outcome::Ignored) << other;
    }
    EXPECT_EQ(device->Counters().acks, 2u);
  }
}

TEST(SimRecZolt, SendsOwnStatusAndRelayedZoltFrames) {
  auto rec = Make(DeviceKind::RecZolt);
  int own = 0, relayed = 0;
  std::set<std::string> channels, identities, receivers;
  for (const std::string& frame : Frames(*rec, 600)) {
    const std::string body = Payload(frame);
    ASSERT_NE(body, "?") << frame;
    channels.insert(body.substr(0, 2));
    if (body.size() == 8) {
      ++own;
      EXPECT_TRUE(body.substr(2, 2) == "F1" || body.substr(2, 2) == "F5") << frame;
      EXPECT_TRUE(AllHex(body.substr(0, 7))) << frame;
      identities.insert("0" + body.substr(7, 1));
      continue;
    }
    ++relayed;
    ASSERT_TRUE(AllHex(body)) << frame;
    receivers.insert(body.substr(2, 2));
    const std::string zolt = body.substr(4);
    const uint32_t tagCount = HexOf(zolt.substr(0, 1));
    EXPECT_EQ(zolt.size(), 6 + 6 * tagCount) << frame;
    EXPECT_LE(tagCount, 3u) << frame;
  }
  // One receiver: the same channel throughout, and relayed frames name its identity.
  EXPECT_EQ(channels.size(), 1u);
  EXPECT_EQ(identities.size(), 1u);
  EXPECT_EQ(receivers, identities);
  EXPECT_GT(own, 0);
  EXPECT_GT(relayed, own);
}

struct SensorCase {
  DeviceKind kind;
  std::set<size_t> lengths;  // accepted payload lengths
};

TEST(SimSensorTags, FramesHaveTheLayoutsOfTheirReaderMode) {
  const SensorCase cases[] = {
      {DeviceKind::Tiv, {10, 12}},     {DeviceKind::Lux, {10}},      {DeviceKind::Rux, {10, 12}},
      {DeviceKind::Wq, {10, 12}},      {DeviceKind::Humidity, {10}}, {DeviceKind::Temperature, {10}},
  };
  for (const SensorCase& c : cases) {
    SCOPED_TRACE(DeviceKindName(c.kind));
    auto device = Make(c.kind);
    std::set<size_t> seen;
    for (const std::string& frame : Frames(*device, 500)) {
      const std::string payload = Payload(frame);
      ASSERT_TRUE(AllHex(payload)) << frame;
      ASSERT_TRUE(c.lengths.count(payload.size())) << frame;
      seen.insert(payload.size());
    }
    EXPECT_EQ(seen, c.lengths);  // every layout of the mode shows up
    EXPECT_EQ(device->HandleOrder("[010001]").outcome, OrderResult::Outcome::Ignored);
  }
}

TEST(SimSensorTags, ReadingsStayValidAndDrift) {
  // Temperature: 12-bit sixteenths of a degree, never in the range the terminal blanks out.
  auto temperature = Make(DeviceKind::Temperature);
  std::map<std::string, int> lastTemp;
  for (const std::string& frame : Frames(*temperature, 800)) {
    const std::string p = Payload(frame);
    const uint32_t raw = HexOf(p.substr(5, 3));
    ASSERT_FALSE(raw >= 0x7D1 && raw <= 0xC8F) << frame;
    const int sixteenths = (raw & 0x800) ? static_cast<int>(raw) - 0x1000 : static_cast<int>(raw);
    EXPECT_GE(sixteenths, -55 * 16);
    EXPECT_LE(sixteenths, 125 * 16);
    const std::string id = p.substr(2, 3);
    if (lastTemp.count(id)) {
      EXPECT_LE(std::abs(sixteenths - lastTemp[id]), 3) << frame;
    }
    lastTemp[id] = sixteenths;
  }
  // Humidity: the terminal's conversion gives a relative humidity that wanders within 0-100 %.
  auto humidity = Make(DeviceKind::Humidity);
  std::map<std::string, double> lastRh;
  for (const std::string& frame : Frames(*humidity, 800)) {
    const std::string p = Payload(frame);
    const double x = HexOf(p.substr(5, 3));
    const double rh = 0.0367 * x - 2.0468 - 0.0000015955 * x * x;
    EXPECT_GE(rh, 0.0) << frame;
    EXPECT_LE(rh, 100.0) << frame;
    const std::string id = p.substr(2, 3);
    if (lastRh.count(id)) {
      EXPECT_LE(std::abs(rh - lastRh[id]), 1.0) << frame;
    }
    lastRh[id] = rh;
  }
  // RUX: each tag's counter only moves forward, by a few passages at a time.
  auto rux = Make(DeviceKind::Rux);
  std::map<std::string, uint32_t> lastCount;
  for (const std::string& frame : Frames(*rux, 800)) {
    const std::string p = Payload(frame);
    const size_t w = p.size() == 12 ? 4 : 3;
    const std::string id = p.substr(2, w);
    const uint32_t count = (HexOf(p.substr(2 + w, w)) >> 2) & 0x3FF;
    if (lastCount.count(id)) {
      EXPECT_LE((count - lastCount[id]) & 0x3FF, 3u) << frame;
    }
    lastCount[id] = count;
  }
  // LUX: exponent and mantissa give a plausible illuminance.
  auto lux = Make(DeviceKind::Lux);
  for (const std::string& frame : Frames(*lux, 300)) {
    const std::string p = Payload(frame);
    const double value = std::ldexp(1.0, static_cast<int>(HexOf(p.substr(5, 1)))) * 0.16 * HexOf(p.substr(6, 2));
    EXPECT_GE(value, 1.0) << frame;
    EXPECT_LE(value, 200000.0) << frame;
  }
}

TEST(SimVexa, TrainWashFramesCarryTrainsOfTheFleet) {
  auto vexa = Make(DeviceKind::Vexa);
  std::set<std::string> trains;
  for (const std::string& frame : Frames(*vexa, 300)) {
    ASSERT_EQ(frame.size(), 30u) << frame;
    const std::string payload = frame.substr(3, 24);
    ASSERT_TRUE(AllHex(payload)) << frame;
    EXPECT_EQ(HexOf(payload.substr(0, 2)) & 0x80, 0u) << frame;
    std::string id;
    for (int g = 0; g < 4; ++g) {
      const uint32_t v = HexOf(payload.substr(2 + 3 * static_cast<size_t>(g), 3));
      id += static_cast<char>((v >> 6) + 0x20);
      id += static_cast<char>((v & 0x3F) + 0x20);
    }
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isupper(c) || std::isdigit(c) || c == ' '; }))
        << id;
    trains.insert(id);
  }
  EXPECT_GE(trains.size(), 3u);
  EXPECT_LE(trains.size(), 5u);
}

TEST(SimDevices, SameSeedSameTrafficOtherSeedOtherTraffic) {
  for (DeviceKind kind : kAllDeviceKinds) {
    SCOPED_TRACE(DeviceKindName(kind));
    auto a = Make(kind, 42), b = Make(kind, 42), c = Make(kind, 43);
    const auto framesA = Frames(*a, 200);
    EXPECT_EQ(framesA, Frames(*b, 200));
    EXPECT_NE(framesA, Frames(*c, 200));
  }
}

TEST(SimDevices, GarbageNeverStopsADevice) {
  // Random bytes in every framing: each is ignored or answered, and the device keeps sending.
  uint64_t x = 12345;
  const auto next = [&] { return x = x * 6364136223846793005ull + 1442695040888963407ull; };
  for (DeviceKind kind : kAllDeviceKinds) {
    SCOPED_TRACE(DeviceKindName(kind));
    auto device = Make(kind);
    for (int i = 0; i < 300; ++i) {
      std::string order(1, "[(<"[next() % 3]);
      const size_t length = next() % 14;
      for (size_t j = 0; j < length; ++j) order += static_cast<char>(i % 2 ? "0123456789ABCDEF"[next() % 16] : next() >> 56);
      order += "])"[next() % 2];
      const OrderResult result = device->HandleOrder(order);
      if (result.outcome == OrderResult::Outcome::Answered) {
        EXPECT_FALSE(result.answer.empty());
      }
    }
    EXPECT_FALSE(device->NextFrame().empty());
  }
}

TEST(SimDevices, NamesRoundTrip) {
  for (DeviceKind kind : kAllDeviceKinds) {
    EXPECT_EQ(DeviceKindFromName(DeviceKindName(kind)), kind);
  }
  EXPECT_EQ(DeviceKindFromName("reczolt"), DeviceKind::RecZolt);
  EXPECT_FALSE(DeviceKindFromName("CUSTOM").has_value());
  EXPECT_FALSE(DeviceKindFromName("").has_value());
}

}  // namespace
}  // namespace koru::sim
