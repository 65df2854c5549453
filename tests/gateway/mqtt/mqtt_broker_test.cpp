// MqttOutput against a real Mosquitto broker started here, with real subscribers.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "mqtt_output.h"
#include "mqtt_test_support.h"
#include "text.h"

namespace koru::test {
namespace {

// Settings for a broker on loopback: a batch closes at 5 readings or after 30 ms.
MqttSettings SettingsFor(int port) {
  MqttSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = port;
  s.batchReadings = 5;
  s.batchMs = 30;
  return s;
}

// Journal lines, kept for the checks.
struct Journal {
  // mu guards lines, which the output's log callback appends to while the test reads them.
  std::mutex mu;
  std::vector<std::string> lines;
  // The callback keeps a pointer to this Journal, so the Journal has to outlive the MqttOutput
  // that holds it.
  MqttOutput::LogFn Fn() {
    return [this](Priority, std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
  std::string All() {
    std::lock_guard lock(mu);
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
  }
};

// readerNumber -1 means none and must come out as null; a NaN value likewise gives a null value.
struct Sample {
  std::string reader;
  TagKind kind;
  std::string id;
  uint32_t idNumber;
  int readerNumber, level;
  double value;
  uint32_t state, detail;
  std::string frame;
};

// Three readers of different kinds; texts with Windows-1252 and control bytes.
std::vector<Sample> Samples() {
  // 23 rounds of three readers, interleaved: 69 samples, 23 per reader.
  std::vector<Sample> out;
  for (int i = 0; i < 23; ++i) {
    out.push_back({"dock1", TagKind::kOrbx, Format("%06d", 4000 + i), uint32_t(4000 + i), i % 4, 10 + i, std::nan(""),
                   0, 0, Format("[%06d %02d]\r", 4000 + i, 10 + i)});
    // Every odd round carries the low-battery state.
    out.push_back({"cold room", TagKind::kTemperature, Format("%04X", 0xA0 + i), uint32_t(0xA0 + i), -1, 50 - i,
                   -20.5 + i * 0.25, i % 2 ? tag_state::kLowBattery : 0u, 0, "T\xB0 \x01\x80" + std::to_string(i)});
    // The frame is built with an explicit length of 3 so the NUL byte stays in it.
    out.push_back({"zolt\xE9", TagKind::kZolt, Format("%08X", 0xC0DE00u + unsigned(i)), 0xC0DE00u + unsigned(i), 2, i,
                   std::nan(""), tag_state::kManDownAlarm | tag_state::kUnplugAlarm, 0, std::string("Z\0z", 3)});
  }
  return out;
}

// Copies a sample into a TagReading and hands it to PublishReading with its reader name and frame.
void Give(MqttOutput& out, const Sample& s, UtcTime at) {
  TagReading r;
  r.kind = s.kind;
  r.id = s.id;
  r.idNumber = s.idNumber;
  r.reader = s.readerNumber;
  r.level = s.level;
  r.value = s.value;
  r.state = s.state;
  r.detail = s.detail;
  out.PublishReading(s.reader, r, s.frame, at);
}

TEST(MqttBroker, ReadingsStatusesAndFramesOnTheirTopics) {
  TempDir dir;
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  Journal journal;
  MqttSettings settings = SettingsFor(broker.Port());
  // Frames go out on their own /frame topics only when frames is set.
  settings.frames = true;
  MqttOutput out(settings, "north", dir.Path(), journal.Fn());
  ASSERT_TRUE(Took(out.Start()));
  ASSERT_TRUE(sub.WaitFor([](auto& m) { return !m.empty(); }, 5s)) << journal.All();  // the gateway's status

  const std::vector<Sample> samples = Samples();
  // Each sample is given at t0 plus its index in ms, so its time field is known exactly.
  const UtcTime t0 = UtcTime(std::chrono::milliseconds(1714566896789));
  for (size_t i = 0; i < samples.size(); ++i) {
    Give(out, samples[i], t0 + std::chrono::milliseconds(i));
    out.PublishFrame(samples[i].reader, samples[i].frame);
  }
  ReaderStatusView status;
  status.state = "up";
  status.since = t0;
  status.lastFrame = t0 + 5s;
  status.framesPerSecond = 12.5;
  status.frames = 69;
  status.readings = 69;
  status.reconnects = 2;
  // dock1 is reported up with a last frame; cold room is reported silent with none, which must
  // come out as null.
  out.PublishReaderStatus("dock1", status);
  status.state = "silent";
  status.lastFrame.reset();
  out.PublishReaderStatus("cold room", status);

  const std::string prefix = "koru/north/";
  // Topics carry the reader's name converted to UTF-8.
  auto readingTopic = [&](const std::string& reader) { return prefix + Cp1252ToUtf8(reader) + "/reading"; };
  // Waits until every reader has all 23 readings and cold room's status has arrived.
  ASSERT_TRUE(sub.WaitFor(
      [&](auto&) {
        return ReadingsOn(sub, readingTopic("dock1")).size() == 23 && ReadingsOn(sub, readingTopic("cold room")).size() == 23 &&
               ReadingsOn(sub, readingTopic("zolt\xE9")).size() == 23 && sub.On(prefix + "cold room/status").size() == 1;
      },
      10s))
      << journal.All();

  // Every reading, in order, equal to what was given.
  std::map<std::string, size_t> seen;
  for (const std::string reader : {"dock1", "cold room", "zolt\xE9"}) {
    const std::vector<Json> got = ReadingsOn(sub, readingTopic(reader));
    size_t k = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const Sample& s = samples[i];
      if (s.reader != reader) continue;
      ASSERT_LT(k, got.size());
      const Json& j = got[k];
      // seq counts per reader from 1, in the order the readings were given.
      EXPECT_EQ(j["seq"], k + 1);
      EXPECT_EQ(j["reader"], Cp1252ToUtf8(reader));
      EXPECT_EQ(j["kind"], std::string(TagKindName(s.kind)));
      EXPECT_EQ(j["id"], s.id);
      EXPECT_EQ(j["idDecimal"], s.idNumber);
      EXPECT_EQ(j["idHex"], Format("%X", s.idNumber));
      EXPECT_EQ(j["level"], s.level);
      if (s.readerNumber < 0) EXPECT_TRUE(j["readerNumber"].is_null());
      else EXPECT_EQ(j["readerNumber"], s.readerNumber);
      if (std::isnan(s.value)) EXPECT_TRUE(j["value"].is_null());
      else EXPECT_DOUBLE_EQ(j["value"].get<double>(), s.value);
      EXPECT_EQ(j["unit"], Cp1252ToUtf8(MainValueUnit(s.kind)));
      EXPECT_EQ(j["state"], s.state);
      // The frame goes out as UTF-8 and converts back to the exact bytes given, NUL and control
      // bytes included.
      EXPECT_EQ(Utf8ToCp1252(j["frame"].get<std::string>()), s.frame);
      EXPECT_EQ(j["time"], IsoUtc(t0 + std::chrono::milliseconds(i)));
      ++k;
    }
    EXPECT_EQ(k, got.size());
    // Batched: fewer messages than readings, none above BATCH READINGS.
    const auto msgs = sub.On(readingTopic(reader));
    // With batches of at most 5, 23 readings need at least 5 messages, fewer than 23.
    EXPECT_LT(msgs.size(), got.size());
    for (const Received& m : msgs) EXPECT_LE(Json::parse(m.payload).size(), size_t(settings.batchReadings));
  }
  // The flags come in this order, whatever the order of the state bits.
  const Json flags = ReadingsOn(sub, readingTopic("zolt\xE9"))[0]["flags"];
  EXPECT_EQ(flags, Json({"unplugAlarm", "manDownAlarm"}));

  // Payloads against the schemas; and the schemas catch a fault.
  std::vector<std::string> readings, statuses, gateway, frames;
  // The gateway's status topic is tested before the generic "/status" suffix, which it also ends
  // with.
  for (const Received& m : sub.Messages()) {
    if (m.topic.size() > 8 && m.topic.compare(m.topic.size() - 8, 8, "/reading") == 0) readings.push_back(m.payload);
    else if (m.topic == prefix + "gateway/status") gateway.push_back(m.payload);
    else if (m.topic.size() > 7 && m.topic.compare(m.topic.size() - 7, 7, "/status") == 0) statuses.push_back(m.payload);
    else if (m.topic.size() > 6 && m.topic.compare(m.topic.size() - 6, 6, "/frame") == 0) frames.push_back(m.payload);
  }
  // Two reader statuses were published, one each for dock1 and cold room.
  EXPECT_EQ(statuses.size(), 2u);
  EXPECT_FALSE(gateway.empty());
  EXPECT_EQ(frames.size(), samples.size());
  EXPECT_EQ(SchemaFaults(dir, "reading.json", readings), "");
  EXPECT_EQ(SchemaFaults(dir, "reader-status.json", statuses), "");
  EXPECT_EQ(SchemaFaults(dir, "gateway-status.json", gateway), "");
  EXPECT_EQ(SchemaFaults(dir, "frame.json", frames), "");
  // Each broken copy must fail its schema, showing the check is not empty: seq and epoch are
  // required, and "asleep" is not a state.
  Json broken = Json::parse(readings[0]);
  broken[0].erase("seq");
  EXPECT_NE(SchemaFaults(dir, "reading.json", {broken.dump()}), "");
  broken = Json::parse(readings[0]);
  broken[0].erase("epoch");
  EXPECT_NE(SchemaFaults(dir, "reading.json", {broken.dump()}), "");
  broken = Json::parse(statuses[0]);
  broken["state"] = "asleep";
  EXPECT_NE(SchemaFaults(dir, "reader-status.json", {broken.dump()}), "");

  const Json dockStatus = Json::parse(sub.On(prefix + "dock1/status")[0].payload);
  EXPECT_EQ(dockStatus["state"], "up");
  EXPECT_EQ(dockStatus["reconnects"], 2);
  EXPECT_EQ(dockStatus["lastFrame"], IsoUtc(t0 + 5s));
  // A reader's status carries the same epoch as its readings.
  EXPECT_EQ(dockStatus["epoch"], ReadingsOn(sub, readingTopic("dock1"))[0]["epoch"]);
  EXPECT_TRUE(Json::parse(sub.On(prefix + "cold room/status")[0].payload)["lastFrame"].is_null());

  // A late subscriber gets the statuses retained; the gateway's says online, then offline.
  Subscriber late(broker.Port());
  ASSERT_TRUE(late.WaitFor([&](auto&) { return late.On(prefix + "dock1/status").size() == 1 &&
                                               late.On(prefix + "gateway/status").size() == 1; }, 5s));
  EXPECT_TRUE(late.On(prefix + "dock1/status")[0].retain);
  EXPECT_EQ(Json::parse(late.On(prefix + "gateway/status")[0].payload)["state"], "online");
  // Stop publishes an offline status with the spool's counts: all 69 readings delivered, none left
  // waiting.
  out.Stop();
  Subscriber after(broker.Port());
  ASSERT_TRUE(after.WaitFor([&](auto&) { return after.On(prefix + "gateway/status").size() == 1; }, 5s));
  const Json offline = Json::parse(after.On(prefix + "gateway/status")[0].payload);
  EXPECT_EQ(offline["state"], "offline");
  EXPECT_EQ(offline["spool"]["deliveredReadings"], samples.size());
  EXPECT_EQ(offline["spool"]["messages"], 0);
}

// A gateway that dies without a word leaves its last will: offline, retained.
TEST(MqttBroker, LastWillMarksTheGatewayOffline) {
  TempDir dir;
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  // The child connects, waits a little, then kills itself with SIGKILL, so it never disconnects
  // cleanly and never reaches the gtest code after it; it exits with 3 if Start fails.
  const pid_t child = ::fork();
  if (child == 0) {
    MqttSettings s = SettingsFor(broker.Port());
    s.keepAlive = 5;
    MqttOutput out(s, "west", dir.Path(), nullptr);
    if (!out.Start()) ::_exit(3);
    while (!out.Stats().connected) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    ::kill(::getpid(), SIGKILL);
  }
  int status;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Confirms the child died by a signal, not by exiting.
  ASSERT_TRUE(WIFSIGNALED(status));
  Subscriber sub(broker.Port());
  // The offline status may come after an online one, so every message on the topic is searched.
  ASSERT_TRUE(sub.WaitFor([&](auto&) {
    for (const Received& r : sub.On("koru/west/gateway/status"))
      if (Json::parse(r.payload)["state"] == "offline") return true;
    return false;
  }, 10s));
  const Received last = sub.On("koru/west/gateway/status").back();
  EXPECT_EQ(SchemaFaults(dir, "gateway-status.json", {last.payload}), "");
}

// Home Assistant discovery: a sensor tag is announced once however often it is read, at most
// kMaxTagSensorsPerReader of a reader (one journal line says the rest are not), its value goes
// out as the last reading gave it, and a reader forgotten takes all of its retained topics along.
TEST(MqttBroker, TagSensorsAnnouncedOnceBoundedAndClearedWithTheirReader) {
  TempDir dir;
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  SubscriberOptions o;
  o.filter = "#";
  Subscriber sub(broker.Port(), o);
  ASSERT_TRUE(sub.WaitSubscribed());
  Journal journal;
  MqttSettings settings = SettingsFor(broker.Port());
  // Discovery configs go under this prefix instead of the usual one.
  settings.discoveryPrefix = "site/ha";
  MqttOutput out(settings, "north", dir.Path(), journal.Fn());
  ASSERT_TRUE(Took(out.Start()));
  // Six tags more than a reader may announce.
  constexpr size_t kTags = MqttOutput::kMaxTagSensorsPerReader + 6;
  const UtcTime t0 = std::chrono::system_clock::now();
  // Three rounds over the same tags: each tag is read three times but must be announced once, and
  // its value in round r is 20 + i + r*0.5.
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < kTags; ++i) {
      // Ids 100, 101 and up in hex, three digits.
      const std::string id = Format("%03zX", 0x100 + i);
      Give(out, {"cold room", TagKind::kTemperature, id, uint32_t(0x100 + i), 1, 30, 20.0 + double(i) + round * 0.5, 0, 0, "T"},
           t0 + std::chrono::milliseconds(round));
    }
  Give(out, {"dock1", TagKind::kHumidity, "0A1", 0xA1, 1, 30, 41.25, 0, 0, "H"}, t0);
  // An ORBX reading has no sensor value, so dock1 gets only one sensor, for its humidity tag.
  Give(out, {"dock1", TagKind::kOrbx, "004017", 4017, 1, 30, std::nan(""), 0, 0, "O"}, t0);  // no sensor value

  const std::string node = DiscoveryNodeId("north", "cold room");
  EXPECT_TRUE(node.starts_with("koru_north_cold_room_")) << node;
  auto topicsUnder = [&](const std::string& start) {
    std::map<std::string, std::vector<std::string>> by;
    for (const Received& r : sub.Messages())
      if (r.topic.starts_with(start)) by[r.topic].push_back(r.payload);
    return by;
  };
  const std::string values = "koru/north/cold room/tag/TEMPERATURE/";
  // Each value as the last reading of its tag gave it (a value goes out once a second at most).
  auto lastValueOf = [](const std::string& payload) {
    const Json v = Json::parse(payload);
    // The id, read as hex, minus 0x100 gives the tag's index i; the last round's value is 20 + i +
    // 1.0.
    return v["value"] == 20.0 + double(std::stoul(v["id"].get<std::string>(), nullptr, 16) - 0x100) + 1.0;
  };
  const std::string configsOf = "site/ha/sensor/" + node + "/";
  // The result of this wait is not asserted; the checks below say what was missing.
  sub.WaitFor([&](auto&) {
    const auto by = topicsUnder(values);
    return by.size() == MqttOutput::kMaxTagSensorsPerReader && topicsUnder("koru/north/dock1/tag/").size() == 1 &&
           std::all_of(by.begin(), by.end(), [&](const auto& t) { return lastValueOf(t.second.back()); }) &&
           topicsUnder(configsOf).size() >= MqttOutput::kMaxTagSensorsPerReader &&
           topicsUnder("site/ha/sensor/koru_north_dock1/").size() == 1;
  }, 10s);
  const auto configs = topicsUnder(configsOf);
  EXPECT_EQ(configs.size(), MqttOutput::kMaxTagSensorsPerReader) << journal.All();
  EXPECT_EQ(topicsUnder(values).size(), MqttOutput::kMaxTagSensorsPerReader);
  // Each config was published once, though its tag was read three times.
  for (const auto& [topic, payloads] : configs) EXPECT_EQ(payloads.size(), 1u) << topic;
  EXPECT_EQ(topicsUnder("site/ha/sensor/koru_north_dock1/").size(), 1u);
  for (const auto& [topic, payloads] : topicsUnder(values)) EXPECT_EQ(Json::parse(payloads.back())["unit"], "\u00B0C");
  const std::string all = journal.All();
  size_t said = 0;
  // Counts the journal lines that say a tag is not announced: the six tags over the bound give one
  // line, not six.
  for (size_t at = 0; (at = all.find("is not announced", at)) != std::string::npos; ++at) ++said;
  EXPECT_EQ(said, 1u) << all;

  // Only messages after this index count as the clearing.
  const size_t before = sub.Messages().size();
  out.Forget("cold room");
  ASSERT_TRUE(sub.WaitFor([&](auto& m) {
    size_t cleared = 0;
    // An empty payload on a topic of cold room clears it; a value topic and a config for each
    // announced tag make twice the bound.
    for (size_t i = before; i < m.size(); ++i) cleared += m[i].payload.empty() && m[i].topic.find("cold") != std::string::npos;
    return cleared >= 2 * MqttOutput::kMaxTagSensorsPerReader;
  }, 10s));
  out.Stop();
  // What stays retained: dock1's, none of the reader forgotten.
  SubscriberOptions fresh;
  fresh.filter = "#";
  // A fresh session receives only what the broker retains.
  fresh.keepSession = false;
  Subscriber late(broker.Port(), fresh);
  ASSERT_TRUE(late.WaitSubscribed());
  // The sentinel arrives after the retained messages, so once it is seen every retained message
  // has been seen too.
  late.Publish("test/end", "");
  ASSERT_TRUE(late.WaitFor([](auto& m) { return !m.empty() && m.back().topic == "test/end"; }, 5s));
  for (const Received& r : late.Messages()) {
    EXPECT_EQ(r.topic.find("cold"), std::string::npos) << r.topic;
    EXPECT_EQ(r.topic.find(node), std::string::npos) << r.topic;
  }
  // dock1's sensor value is still retained after cold room was forgotten.
  EXPECT_EQ(late.On("koru/north/dock1/tag/HUMIDITY/0A1").size(), 1u);
}

// The broker goes away under traffic and comes back: every sequence number arrives, in order.
TEST(MqttBroker, BrokerOutageUnderTraffic) {
  const char* env = std::getenv("KORU_MQTT_OUTAGE_S");
  // KORU_MQTT_OUTAGE_S sets the outage in seconds, 10 by default.
  const int outageS = env ? std::atoi(env) : 10;
  TempDir dir;
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  Journal journal;
  MqttOutput out(SettingsFor(broker.Port()), "east", dir.Path(), journal.Fn());
  ASSERT_TRUE(Took(out.Start()));

  std::atomic<bool> run{true};
  std::atomic<uint64_t> given{0};
  // Every 5 ms each of readers a and b gets one reading, so given equals the last seq of each
  // reader.
  std::thread traffic([&] {
    // Two readers at 200 readings/s each, paced.
    auto next = std::chrono::steady_clock::now();
    while (run) {
      for (const char* reader : {"a", "b"}) {
        TagReading r;
        r.id = "1";
        r.idNumber = 1;
        out.PublishReading(reader, r, "[1]", std::chrono::system_clock::now());
      }
      ++given;
      // Adding 5 ms to the previous deadline, not to now, keeps the pace from drifting.
      next += 5ms;
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(1s);
  broker.Stop();
  std::this_thread::sleep_for(std::chrono::seconds(outageS));
  // After the outage the output is disconnected and has spooled readings.
  const MqttStats during = out.Stats();
  EXPECT_FALSE(during.connected);
  EXPECT_GT(during.spooled, 0u);
  ASSERT_TRUE(broker.Start());
  std::this_thread::sleep_for(1s);
  run = false;
  traffic.join();
  const uint64_t n = given;
  for (const char* reader : {"a", "b"}) {
    const std::string topic = std::string("koru/east/") + reader + "/reading";
    SeqTracker tracker(topic);
    ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>& all) {
      const auto& seqs = tracker.Update(all);
      // Waits until the highest seq of the reader reaches n.
      return !seqs.empty() && *std::max_element(seqs.begin(), seqs.end()) == n;
    }, 20s)) << reader << "\n" << journal.All();
    // No gap ever; a seq seen again is a redelivery (QoS 1) of one already seen.
    uint64_t last = 0;
    size_t again = 0;
    // A seq at or below the last one counts as a redelivery; any other seq must be exactly the
    // next one.
    for (uint64_t s : SeqsOn(sub, topic)) {
      if (s <= last) {
        ++again;
        continue;
      }
      ASSERT_EQ(s, last + 1) << reader;
      last = s;
    }
    EXPECT_EQ(last, n);
    // Redeliveries stay below a tenth of the readings.
    EXPECT_LT(again, n / 10) << reader;
  }
  EXPECT_NE(journal.All().find("connection to the broker lost"), std::string::npos) << journal.All();
  // The subscriber may see the last reading before the output has taken its acknowledgement.
  const auto until = std::chrono::steady_clock::now() + 5s;
  // Waits up to 5 s for the acknowledgements of all 2n readings.
  while (out.Stats().deliveredReadings < 2 * n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  const MqttStats s = out.Stats();
  EXPECT_EQ(s.droppedMessages, 0u);
  EXPECT_EQ(s.deliveredReadings, 2 * n);
}

// With the broker away, the spool keeps its bound: the oldest are dropped and counted, the
// newest delivered once the broker is back.
TEST(MqttBroker, SpoolBoundDropsTheOldest) {
  struct Case {
    size_t messages;
    size_t mb;
    int readings;
    size_t frameBytes;
  } cases[] = {{10, 64, 30, 10}, {100000, 1, 600, 3000}};
  for (const Case& c : cases) {
    TempDir dir;
    Broker broker(dir.Path());
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.Port());
    ASSERT_TRUE(sub.WaitSubscribed());
    broker.Stop();  // the subscriber's session stays with the broker

    Journal journal;
    MqttSettings settings = SettingsFor(broker.Port());
    settings.spoolMessages = c.messages;
    settings.spoolMb = c.mb;
    // One reading per message, so dropped readings must equal dropped messages.
    settings.batchReadings = 1;
    settings.batchMs = 0;
    auto out = std::make_unique<MqttOutput>(settings, "south", dir.Path(), journal.Fn());
    ASSERT_TRUE(Took(out->Start()));
    const std::string frame(c.frameBytes, 'f');
    for (int i = 0; i < c.readings; ++i) {
      TagReading r;
      r.id = "7";
      out->PublishReading("r", r, frame, std::chrono::system_clock::now());
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Waits until nothing is left in a batch and every reading is either spooled or dropped.
    while (std::chrono::steady_clock::now() < until && (out->Stats().batched > 0 ||
                                                        out->Stats().spooled + out->Stats().droppedMessages < size_t(c.readings)))
      std::this_thread::sleep_for(10ms);
    const MqttStats s = out->Stats();
    EXPECT_EQ(s.spooled + s.droppedMessages, size_t(c.readings));
    EXPECT_GT(s.droppedMessages, 0u);
    EXPECT_EQ(s.droppedReadings, s.droppedMessages);
    EXPECT_LE(s.spooled, c.messages);
    // spoolMb is in megabytes: mb << 20 gives the bound in bytes.
    EXPECT_LE(s.spooledBytes, uint64_t(c.mb) << 20);
    EXPECT_NE(journal.All().find("spool full"), std::string::npos);

    ASSERT_TRUE(broker.Start());
    const std::string topic = "koru/south/r/reading";
    SeqTracker tracker(topic);
    ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>& all) {
      const auto& seqs = tracker.Update(all);
      // The newest reading, whose seq equals the count given, must arrive.
      return !seqs.empty() && seqs.back() == uint64_t(c.readings);
    }, 15s)) << journal.All();
    // Exactly the newest, in order.
    const auto seqs = SeqsOn(sub, topic);
    ASSERT_EQ(seqs.size(), s.spooled);
    // The oldest were dropped: the first seq delivered is droppedMessages + 1.
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], s.droppedMessages + 1 + i);
    // The count is in the gateway's status.
    ASSERT_TRUE(sub.WaitFor([&](auto&) {
      for (const Received& r : sub.On("koru/south/gateway/status"))
        if (Json::parse(r.payload)["spool"]["droppedMessages"] == s.droppedMessages) return true;
      return false;
    }, 15s));
    out->Stop();
  }
}

// A clean stop loses nothing: batches are spooled, delivered now or at the next start.
TEST(MqttBroker, StopLosesNothing) {
  // Run once with the broker up and once with it down.
  for (const bool brokerUp : {true, false}) {
    TempDir dir;
    Broker broker(dir.Path());
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.Port());
    ASSERT_TRUE(sub.WaitSubscribed());
    if (!brokerUp) broker.Stop();
    MqttSettings settings = SettingsFor(broker.Port());
    settings.batchMs = 10000;  // nothing leaves its batch before the stop
    // Batches close at 1000 readings, so the 20 readings stay in one batch.
    settings.batchReadings = 1000;
    {
      MqttOutput out(settings, "stop", dir.Path(), nullptr);
      ASSERT_TRUE(Took(out.Start()));
      if (brokerUp)
        while (!out.Stats().connected) std::this_thread::sleep_for(10ms);
      for (int i = 0; i < 20; ++i) {
        TagReading r;
        r.id = "5";
        out.PublishReading("r", r, "[5]", std::chrono::system_clock::now());
      }
      // All 20 readings wait in the batch before the stop.
      EXPECT_EQ(out.Stats().batched, 20u);
      out.Stop();
      // At the stop the batch becomes one message: delivered if the broker is up, otherwise left
      // in the spool.
      EXPECT_EQ(out.Stats().spooled, brokerUp ? 0u : 1u);
    }
    // A new output on the same folder sends the spooled batch and reports that the previous stop
    // was clean.
    if (!brokerUp) {
      ASSERT_TRUE(broker.Start());
      MqttOutput again(settings, "stop", dir.Path(), nullptr);
      ASSERT_TRUE(Took(again.Start()));
      ASSERT_TRUE(sub.WaitFor([&](auto&) { return SeqsOn(sub, "koru/stop/r/reading").size() == 20; }, 10s));
      ASSERT_TRUE(sub.WaitFor([&](auto&) {
        for (const Received& r : sub.On("koru/stop/gateway/status"))
          if (Json::parse(r.payload)["previousStop"] == "clean") return true;
        return false;
      }, 5s));
    }
    // In both runs, seqs 1 to 20 arrive in order.
    ASSERT_TRUE(sub.WaitFor([&](auto&) { return SeqsOn(sub, "koru/stop/r/reading").size() == 20; }, 10s));
    const auto seqs = SeqsOn(sub, "koru/stop/r/reading");
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);
  }
}

// A burst of messages in one round is spooled whole (only a refusing disk bounds what waits in
// memory), and a backlog far beyond the broker's in-flight quota (Mosquitto's default, 20)
// drains at the pace of its acknowledgements, not at one message per network step.
TEST(MqttBroker, BacklogBeyondTheBrokersQuotaDrainsAtOnce) {
  TempDir dir;
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  MqttSettings settings = SettingsFor(broker.Port());
  // One reading per message, so 4000 messages wait at once.
  settings.batchReadings = 1;
  MqttOutput out(settings, "quota", dir.Path(), nullptr);
  ASSERT_TRUE(Took(out.Start()));
  while (!out.Stats().connected) std::this_thread::sleep_for(10ms);
  constexpr size_t kMessages = 4000;
  for (size_t i = 0; i < kMessages; ++i) {
    TagReading r;
    r.id = "9";
    out.PublishReading("r", r, "[9]", std::chrono::system_clock::now());
  }
  const std::string topic = "koru/quota/r/reading";
  // Taken one or two per step (20 ms) the backlog would need 30 s or more.
  ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>& all) {
    return size_t(std::count_if(all.begin(), all.end(), [&](const Received& m) { return m.topic == topic; })) >= kMessages;
  }, 15s)) << out.Stats().deliveredMessages << " delivered, " << out.Stats().droppedMessages << " dropped";
  const auto seqs = SeqsOn(sub, topic);
  // Every message arrives in order, none skipped.
  for (size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i + 1);
}

// A driver program killed (SIGKILL) while the broker is away: what it spooled is delivered
// after its restart; what it lost is only its last batch, and the seq gap shows it.
TEST(MqttBroker, KilledWhileBrokerDownDeliversSpoolAfterRestart) {
  // The batch period passed to the driver; the losses checked at the end are bounded by it.
  constexpr int kBatchMs = 300;
  TempDir dir;
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  // The broker is stopped before the driver starts, so the first run only spools.
  broker.Stop();

  const std::string port = std::to_string(broker.Port());
  // First run: 200 readings/s until killed.
  int outPipe[2];
  ASSERT_EQ(::pipe(outPipe), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(outPipe[1], 1);
    ::close(outPipe[0]);
    ::execl(KORU_MQTT_DRIVER, "mqtt_driver", port.c_str(), dir.Path().c_str(), "k1", "200", "-1",
            std::to_string(kBatchMs).c_str(), "10000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(outPipe[1]);
  std::string text;
  const auto killAt = std::chrono::steady_clock::now() + 1500ms;
  // Reads the driver's output for 1.5 s, then kills it.
  while (std::chrono::steady_clock::now() < killAt) {
    pollfd p{outPipe[0], POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buf[4096];
      const ssize_t n = ::read(outPipe[0], buf, sizeof buf);
      if (n > 0) text.append(buf, size_t(n));
    }
  }
  ::kill(child, SIGKILL);
  const auto killedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  int status;
  ::waitpid(child, &status, 0);
  char buf[65536];
  // Takes what was left in the pipe after the kill.
  for (ssize_t n; (n = ::read(outPipe[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(outPipe[0]);
  std::map<uint64_t, long long> givenAt;  // seq -> steady ms
  {
    std::istringstream in(text);
    std::string word;
    // Each "seq N MS" in the output records the seq given and the steady-clock ms at which it was
    // given.
    while (in >> word)
      if (word == "seq") {
        uint64_t seq;
        long long ms;
        in >> seq >> ms;
        givenAt[seq] = ms;
      }
  }
  ASSERT_GT(givenAt.size(), 100u) << text;
  // The highest seq the first run printed.
  const uint64_t lastGiven = givenAt.rbegin()->first;

  // Second run with the broker back: the spool first, then 5 new readings.
  ASSERT_TRUE(broker.Start());
  // The second run reads the same folder with the broker back; its output is read until it exits.
  FILE* second = ::popen((std::string(KORU_MQTT_DRIVER) + " " + port + " " + dir.Path() + " k1 100 5 50 10 10").c_str(), "r");
  ASSERT_NE(second, nullptr);
  std::string secondText;
  while (std::fgets(buf, sizeof buf, second)) secondText += buf;
  EXPECT_EQ(::pclose(second), 0) << secondText;
  // The counter went on from the last number taken (printed, or taken just before the kill).
  unsigned long long resumed = 0;
  // The second run's output starts with "start" and the seq its counter resumed from.
  ASSERT_EQ(std::sscanf(secondText.c_str(), "start %llu", &resumed), 1) << secondText;
  EXPECT_TRUE(resumed == lastGiven || resumed == lastGiven + 1) << resumed << " after " << lastGiven;

  const std::string topic = "koru/site/k1/reading";
  ASSERT_TRUE(sub.WaitFor([&](auto&) {
    const auto seqs = SeqsOn(sub, topic);
    return !seqs.empty() && seqs.back() == resumed + 5;
  }, 15s));
  const auto seqs = SeqsOn(sub, topic);
  // 1..K from the spool, then the new ones after the gap.
  size_t k = 0;
  while (k < seqs.size() && seqs[k] <= resumed) ++k;
  ASSERT_GT(k, 0u);
  // The spooled readings are 1 to k, in order, none skipped.
  for (size_t i = 0; i < k; ++i) ASSERT_EQ(seqs[i], i + 1);
  ASSERT_EQ(seqs.size(), k + 5);
  // The 5 new readings follow right after the resumed seq.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(seqs[k + i], resumed + 1 + i);
  // What was lost was given within the last batch period before the kill (and the write).
  for (uint64_t s = k + 1; s <= lastGiven; ++s)
    EXPECT_GE(givenAt[s], killedMs - kBatchMs - 700) << "seq " << s << " lost although given "
                                                     << killedMs - givenAt[s] << " ms before the kill";
  // In count: at 200 readings/s over (300 + 700) ms, at most 200 readings are lost.
  EXPECT_LE(lastGiven - k, uint64_t((kBatchMs + 700) * 200 / 1000));
}

}  // namespace
}  // namespace koru::test

namespace koru::test {
namespace {

// A site broker bridged to a central one as docs/scale.md shows; the central broker restarted
// mid-run: its subscriber still gets every reading, in order.
TEST(MqttBridge, CentralRestartLosesNothing) {
  TempDir centralDir, siteDir, state;
  Broker central(centralDir.Path());
  ASSERT_TRUE(central.Start());
  Subscriber sub(central.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  // The site broker forwards koru/# to the central one at QoS 1, keeps its bridge session across
  // reconnects (cleansession false) and retries the link within 1 to 2 s.
  Broker site(siteDir.Path(), "allow_anonymous true\n"
                              "connection koru-central\n"
                              "address 127.0.0.1:" + std::to_string(central.Port()) + "\n"
                              "topic koru/# out 1\n"
                              "bridge_protocol_version mqttv50\n"
                              "cleansession false\n"
                              "remote_clientid koru-bridge-test-site\n"
                              "restart_timeout 1 2\n");
  ASSERT_TRUE(site.Start());
  Journal journal;
  MqttOutput out(SettingsFor(site.Port()), "bridged", state.Path(), journal.Fn());
  ASSERT_TRUE(Took(out.Start()));
  uint64_t n = 0;
  // Gives a reading about every 5 ms for the time d; n counts the readings given.
  auto traffic = [&](std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      TagReading r;
      r.id = "9";
      out.PublishReading("r", r, "[9]", std::chrono::system_clock::now());
      ++n;
      std::this_thread::sleep_for(5ms);
    }
  };
  // 1 s of traffic, then 2 s with the central broker down, then 1 s after it is back.
  traffic(1000ms);
  central.Stop();
  traffic(2s);
  ASSERT_TRUE(central.Start());
  traffic(1000ms);
  const std::string topic = "koru/bridged/r/reading";
  ASSERT_TRUE(sub.WaitFor([&](auto&) {
    const auto seqs = SeqsOn(sub, topic);
    return !seqs.empty() && *std::max_element(seqs.begin(), seqs.end()) == n;
  }, 20s)) << site.LogText();
  uint64_t last = 0;
  for (uint64_t s : SeqsOn(sub, topic)) {
    // A seq at or below the last one is skipped; any other must be exactly the next.
    if (s <= last) continue;  // a redelivery
    ASSERT_EQ(s, last + 1);
    last = s;
  }
  EXPECT_EQ(last, n);
  out.Stop();
}

}  // namespace
}  // namespace koru::test
