// koru-gateway publishing to a real Mosquitto broker started here, its readers koru-sim devices
// over loopback TCP: readings equal to koru-decode's tag table for the same traffic, valid
// against the schemas; a broker outage and a SIGKILL lose no sequence number; orders from the
// broker reach the device or are answered with why not, a burst of them and a reload with the
// broker stalled hold up no reader.
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <regex>
#include <set>

#include "mqtt_test_support.h"
#include "mqtt_payload.h"
#include "text.h"

extern char** environ;

namespace koru::test {
namespace {

using Steady = std::chrono::steady_clock;

SubscriberOptions Filter(const std::string& filter) {
  SubscriberOptions o;
  o.filter = filter;
  return o;
}

// A child program, its standard output and error in files.
class Proc {
 public:
  Proc(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
       const std::string& errFile)
      : out_(outFile), err_(errFile) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Proc() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait(5s);
    }
  }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  pid_t Pid() const { return pid_; }
  // The exit status; -1 when still running at the deadline, -2 when killed by a signal.
  int Wait(std::chrono::milliseconds patience) {
    const auto deadline = Steady::now() + patience;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      if (Steady::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }
  // Waits until standard error holds `needle`.
  bool WaitErr(const std::string& needle, std::chrono::milliseconds patience = 10s) const {
    const auto deadline = Steady::now() + patience;
    while (Steady::now() < deadline) {
      if (Err().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no \"" << needle << "\" in:\n" << Err();
    return false;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A koru-sim site of TCP devices; --log keeps what each device sent and received.
class Site {
 public:
  Site(const TempDir& dir, const std::string& siteText) : dir_(dir) {
    WriteText(dir / "site.ini", siteText);
    ::mkdir((dir / "sim").c_str(), 0755);
    size_t devices = 0;
    for (const std::string& l : Lines(siteText)) devices += !l.empty() && l[0] == '[';
    sim_ = std::make_unique<Proc>(KORU_SIM_PATH, std::vector<std::string>{"--site", dir / "site.ini", "--log", dir / "sim"},
                                  dir / "sim.out", dir / "sim.err");
    const auto deadline = Steady::now() + 10s;
    while (Steady::now() < deadline && ports_.size() < devices) {
      ports_.clear();
      for (const std::string& l : Lines(sim_->Out())) {
        std::istringstream words(l);
        std::string name, kind, listening, on, where;
        if (words >> name >> kind >> listening >> on >> where && listening == "listening")
          ports_[name] = std::stoi(where.substr(where.rfind(':') + 1));
      }
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ports_.size(), devices) << sim_->Err();
  }
  int Port(const std::string& name) const { return ports_.count(name) ? ports_.at(name) : 1; }
  // The bytes of a device's log lines of one tag (TX sent, RX received), each line unescaped.
  std::vector<std::string> Logged(const std::string& name, const std::string& tag) const {
    std::vector<std::string> out;
    for (const std::string& l : Lines(ReadText(dir_ / ("sim/" + name + ".log")))) {
      std::istringstream words(l);
      std::string seconds, t;
      words >> seconds >> t;
      if (t != tag) continue;
      const size_t at = l.find(t, seconds.size()) + t.size() + 1;
      std::string text = at <= l.size() ? l.substr(at) : std::string(), bytes;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
          bytes += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else {
          bytes += text[i];
        }
      }
      out.push_back(bytes);
    }
    return out;
  }

 private:
  const TempDir& dir_;
  std::unique_ptr<Proc> sim_;
  std::map<std::string, int> ports_;
};

// A CSV line split into fields ("a,""b"",c" quoting).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') out.back() += '"', ++i;
      else if (c == '"') quoted = false;
      else out.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// koru-decode's tag table for what a device sent: rows keyed "KIND ID", fields by column name.
std::map<std::string, std::map<std::string, std::string>> TagTable(const TempDir& dir, const Site& site,
                                                                   const std::string& device, const std::string& mode) {
  std::string hex;
  for (const std::string& bytes : site.Logged(device, "TX")) {
    for (unsigned char c : bytes) hex += Format("%02X", c);
    hex += "\n";
  }
  WriteText(dir / (device + ".hex"), hex);
  Proc decode(KORU_DECODE_PATH, {"--mode", mode, "--framing", "--tags-only", "--hex-input", dir / (device + ".hex")},
              dir / (device + ".tags"), dir / (device + ".decode-err"));
  EXPECT_EQ(decode.Wait(20s), 0) << decode.Err();
  std::map<std::string, std::map<std::string, std::string>> rows;
  const std::vector<std::string> lines = Lines(decode.Out());
  if (lines.empty()) return rows;
  const std::vector<std::string> header = CsvFields(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = CsvFields(lines[i]);
    std::map<std::string, std::string> row;
    for (size_t k = 0; k < header.size() && k < f.size(); ++k) row[header[k]] = f[k];
    rows[row["Kind"] + " " + row["ID"]] = row;
  }
  return rows;
}

uint64_t TableReadings(const std::map<std::string, std::map<std::string, std::string>>& table) {
  uint64_t n = 0;
  for (const auto& [key, row] : table) n += std::stoull(row.at("Count"));
  return n;
}

// The readings as a consumer keeps them: a seq not above the last seen is a redelivery.
std::vector<Json> Kept(Subscriber& s, const std::string& topic) {
  std::vector<Json> out;
  uint64_t last = 0;
  for (const Json& j : ReadingsOn(s, topic)) {
    if (j["seq"].get<uint64_t>() <= last) continue;
    last = j["seq"].get<uint64_t>();
    out.push_back(j);
  }
  return out;
}

// True when the seqs kept are first, first+1, ... with none missing.
std::string SeqFaults(const std::vector<Json>& readings, uint64_t first = 1) {
  uint64_t want = first;
  for (const Json& j : readings) {
    if (j["seq"].get<uint64_t>() != want) return Format("seq %llu where %llu was due", j["seq"].get<unsigned long long>(),
                                                        static_cast<unsigned long long>(want));
    ++want;
  }
  return {};
}

// The FRAMES column of a reader in the gateway's status file (-1: not there).
long long StatusFrames(const std::string& state, const std::string& reader) {
  for (const std::string& line : Lines(ReadText(state + "/koru-gateway.status"))) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 8 && w[0] == reader) return std::atoll(w[7].c_str());
  }
  return -1;
}

// Waits until every reader has frames and their counts stayed the same for `still`: the
// devices' COUNT is sent. The status is written once a second, later under load: `still` spans a few.
bool WaitTrafficEnded(const std::string& state, const std::vector<std::string>& readers, std::chrono::milliseconds still,
                      std::chrono::milliseconds patience = 40s) {
  const auto deadline = Steady::now() + patience;
  std::vector<long long> last;
  auto since = Steady::now();
  while (Steady::now() < deadline) {
    std::vector<long long> now;
    for (const std::string& r : readers) now.push_back(StatusFrames(state, r));
    if (now != last) {
      last = now;
      since = Steady::now();
    } else if (std::all_of(now.begin(), now.end(), [](long long f) { return f > 0; }) && Steady::now() - since >= still) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "traffic did not end:\n" << ReadText(state + "/koru-gateway.status");
  return false;
}

// A share-port client that notes the longest wait between two arrivals of bytes: what a client
// of the gateway sees of its loop being held.
class GapWatch {
 public:
  explicit GapWatch(int port) {
    const auto deadline = Steady::now() + 5s;
    while (Steady::now() < deadline) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(20ms);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~GapWatch() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool WaitBytes(std::chrono::milliseconds patience) {
    const auto deadline = Steady::now() + patience;
    while (Steady::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (bytes_ > 0) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // From now on.
  void Restart() {
    std::lock_guard lock(mu_);
    longest_ = {};
    last_ = Steady::now();
  }
  // The longest wait since Restart, the one still going on included.
  std::chrono::milliseconds Longest() {
    std::lock_guard lock(mu_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, Steady::now() - last_));
  }

 private:
  void Run() {
    char buf[4096];
    while (!stop_ && fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      const auto now = Steady::now();
      std::lock_guard lock(mu_);
      if (bytes_ > 0) longest_ = std::max(longest_, now - last_);
      last_ = now;
      bytes_ += size_t(n);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  size_t bytes_ = 0;
  Steady::time_point last_ = Steady::now();
  Steady::duration longest_{};
};

// The longest time between two reading messages around [from, to]: the last one before `from`
// to the first one after `to` (the time until now when none came after).
std::chrono::milliseconds LongestDeliveryGap(const std::vector<Received>& messages, const std::string& topic,
                                             Steady::time_point from, Steady::time_point to) {
  std::vector<Steady::time_point> at;
  for (const Received& r : messages)
    if (r.topic == topic) at.push_back(r.at);
  std::sort(at.begin(), at.end());
  Steady::duration longest{};
  Steady::time_point previous = from;
  for (const Steady::time_point t : at) {
    if (t <= from) {
      previous = t;
      continue;
    }
    longest = std::max(longest, t - previous);
    previous = t;
    if (t > to) break;
  }
  if (previous <= to) longest = std::max(longest, Steady::now() - previous);
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

class GatewayMqtt : public ::testing::Test {
 protected:
  std::string Config(const std::string& readers, const std::string& mqtt) {
    const std::string path = dir_ / "gateway.ini";
    WriteText(path, "[GATEWAY]\nSITE=north\nSTATE FOLDER=" + State() + "\n" + readers + mqtt);
    return path;
  }
  static std::string Reader(const std::string& name, int port, const std::string& mode) {
    return Format("[READER %s]\nTCP=127.0.0.1:%d\nREADER MODE=%s\nSILENCE LIMIT=0\n", name.c_str(), port, mode.c_str());
  }
  static std::string Mqtt(int port, const std::string& more = {}) {
    return Format("[MQTT]\nHOST=127.0.0.1\nPORT=%d\nBATCH READINGS=20\nBATCH MS=50\n", port) + more;
  }
  std::unique_ptr<Proc> StartGateway(const std::string& config) {
    static int n = 0;
    ++n;
    return std::make_unique<Proc>(KORU_GATEWAY_PATH, std::vector<std::string>{"--config", config},
                                  dir_ / Format("gw%d.out", n), dir_ / Format("gw%d.err", n));
  }
  std::string State() const { return dir_ / "state"; }

  TempDir dir_;
};

TEST_F(GatewayMqtt, ReadersOfThreeKindsArePublishedAsTheTagTableReadsTheirTraffic) {
  Broker broker(dir_ / ".");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=200\nCOUNT=300\nSEED=3\n"
                  "[gate]\nDEVICE=KVR\nTCP=0\nRATE=200\nCOUNT=300\nSEED=4\n"
                  "[room]\nDEVICE=HUMIDITY\nTCP=0\nRATE=200\nCOUNT=300\nSEED=6\n");
  const std::vector<std::tuple<std::string, std::string>> readers = {{"dock", "ORBX"}, {"gate", "KVR"}, {"room", "HUMIDITY"}};
  std::string readerText;
  for (const auto& [name, mode] : readers) readerText += Reader(name, site.Port(name), mode);
  auto gw = StartGateway(Config(readerText, Mqtt(broker.Port(), "FRAMES=ON\n")));
  ASSERT_TRUE(gw->WaitErr("mqtt: connected to 127.0.0.1"));
  ASSERT_TRUE(WaitTrafficEnded(State(), {"dock", "gate", "room"}, 3s));

  for (const auto& [name, mode] : readers) {
    SCOPED_TRACE(name);
    const auto table = TagTable(dir_, site, name, mode);
    const uint64_t total = TableReadings(table);
    ASSERT_GT(total, 50u);
    const std::string topic = "koru/north/" + name + "/reading";
    sub.WaitFor([&](const std::vector<Received>&) { return Kept(sub, topic).size() >= total; }, 15s);
    const std::vector<Json> got = Kept(sub, topic);
    ASSERT_EQ(got.size(), total);
    EXPECT_EQ(SeqFaults(got), "");
    // Per tag: as many readings as the table counted, the last one with the table's values.
    std::map<std::string, std::vector<Json>> byTag;
    for (const Json& j : got) {
      EXPECT_EQ(j["reader"], name);
      byTag[j["kind"].get<std::string>() + " " + j["id"].get<std::string>()].push_back(j);
    }
    ASSERT_EQ(byTag.size(), table.size());
    for (const auto& [key, row] : table) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(byTag.count(key));
      const std::vector<Json>& seen = byTag[key];
      EXPECT_EQ(seen.size(), std::stoull(row.at("Count")));
      const Json& last = seen.back();
      EXPECT_EQ(last["idDecimal"].get<uint64_t>(), std::stoull(row.at("Decimal")));
      auto optional = [](const Json& v) { return v.is_null() ? std::string() : std::to_string(v.get<long long>()); };
      EXPECT_EQ(optional(last["readerNumber"]), row.at("Reader"));
      EXPECT_EQ(optional(last["level"]), row.at("Level"));
      if (row.at("Value").empty()) {
        EXPECT_TRUE(last["value"].is_null()) << last.dump();
      } else {
        ASSERT_TRUE(last["value"].is_number()) << last.dump();
        EXPECT_EQ(last["value"].get<double>(), std::strtod(row.at("Value").c_str(), nullptr));
        EXPECT_EQ(last["unit"], row.at("Unit"));
      }
    }
    std::vector<std::string> payloads;
    for (const Received& r : sub.On(topic)) payloads.push_back(r.payload);
    EXPECT_EQ(SchemaFaults(dir_, "reading.json", payloads), "");
    const std::vector<Received> frames = sub.On("koru/north/" + name + "/frame");
    EXPECT_FALSE(frames.empty());
    if (!frames.empty()) {
      EXPECT_EQ(SchemaFaults(dir_, "frame.json", {frames.front().payload, frames.back().payload}), "");
    }
    ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>&) { return !sub.On("koru/north/" + name + "/status").empty(); }, 10s));
    const Received status = sub.On("koru/north/" + name + "/status").back();
    EXPECT_EQ(Json::parse(status.payload)["state"], "up");
    EXPECT_EQ(SchemaFaults(dir_, "reader-status.json", {status.payload}), "");
  }

  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
  // After a clean stop the retained statuses say so: the gateway offline, its readers down.
  Subscriber late(broker.Port(), Filter("koru/north/+/status"));
  ASSERT_TRUE(late.WaitFor([](const std::vector<Received>& m) { return m.size() >= 4; }, 10s));
  const std::vector<Received> g = late.On("koru/north/gateway/status");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_TRUE(g[0].retain);
  EXPECT_EQ(Json::parse(g[0].payload)["state"], "offline");
  EXPECT_EQ(SchemaFaults(dir_, "gateway-status.json", {g[0].payload}), "");
  const std::vector<Received> d = late.On("koru/north/dock/status");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(Json::parse(d[0].payload)["state"], "down");
}

TEST_F(GatewayMqtt, ABrokerOutageUnderTrafficLosesNoSequenceNumber) {
  const char* outageEnv = std::getenv("KORU_MQTT_OUTAGE_S");
  const int outageS = outageEnv ? std::atoi(outageEnv) : 10;
  Broker broker(dir_ / ".");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  // Traffic for longer than the outage: 100 frames/s.
  const int count = 100 * (outageS + 5);
  Site site(dir_, Format("[dock]\nDEVICE=ORBX\nTCP=0\nRATE=100\nCOUNT=%d\nSEED=11\n"
                         "[gate]\nDEVICE=KVR\nTCP=0\nRATE=100\nCOUNT=%d\nSEED=12\n",
                         count, count));
  auto gw = StartGateway(Config(Reader("dock", site.Port("dock"), "ORBX") + Reader("gate", site.Port("gate"), "KVR"),
                                Mqtt(broker.Port())));
  ASSERT_TRUE(gw->WaitErr("mqtt: connected to 127.0.0.1"));
  ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>&) { return !ReadingsOn(sub, "koru/north/dock/reading").empty(); }, 10s));
  broker.Stop();
  ASSERT_TRUE(gw->WaitErr("mqtt: connection to the broker lost"));
  std::this_thread::sleep_for(std::chrono::seconds(outageS));
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitTrafficEnded(State(), {"dock", "gate"}, 3s, std::chrono::seconds(outageS + 40)));

  for (const auto& [name, mode] : {std::pair{"dock", "ORBX"}, std::pair{"gate", "KVR"}}) {
    SCOPED_TRACE(name);
    const uint64_t total = TableReadings(TagTable(dir_, site, name, mode));
    ASSERT_GT(total, uint64_t(count) / 2);
    const std::string topic = std::string("koru/north/") + name + "/reading";
    sub.WaitFor([&](const std::vector<Received>&) { return Kept(sub, topic).size() >= total; }, 30s);
    const std::vector<Json> got = Kept(sub, topic);
    EXPECT_EQ(got.size(), total);
    EXPECT_EQ(SeqFaults(got), "");
  }
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
}

// A reload that leaves [MQTT] as it was keeps the broker connection; one that changes it
// connects again. Either way every reading arrives once, in sequence.
TEST_F(GatewayMqtt, AReloadKeepsTheBrokerConnectionUnlessMqttChanged) {
  Broker broker(dir_ / ".");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=50\nCOUNT=500\nSEED=41\n"
                  "[gate]\nDEVICE=ORBX\nTCP=0\nRATE=50\nCOUNT=300\nSEED=42\n");
  const std::string dock = Reader("dock", site.Port("dock"), "ORBX");
  const std::string both = dock + Reader("gate", site.Port("gate"), "ORBX");
  const std::string config = Config(dock, Mqtt(broker.Port()));
  auto gw = StartGateway(config);
  ASSERT_TRUE(gw->WaitErr("mqtt: connected to 127.0.0.1"));
  ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>&) { return !ReadingsOn(sub, "koru/north/dock/reading").empty(); }, 10s));
  auto connections = [&] {
    const std::string log = broker.LogText();
    size_t n = 0;
    for (size_t at = 0; (at = log.find(" as koru-gateway-north ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(connections(), 1u);

  // One reader more, [MQTT] as it was.
  Config(both, Mqtt(broker.Port()));
  gw->Signal(SIGHUP);
  ASSERT_TRUE(gw->WaitErr("reloaded"));
  ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>&) { return !ReadingsOn(sub, "koru/north/gate/reading").empty(); }, 10s));
  EXPECT_EQ(connections(), 1u) << broker.LogText();
  EXPECT_EQ(gw->Err().find("[MQTT] changed"), std::string::npos) << gw->Err();

  // [MQTT] changed: a new connection, the readings go on.
  Config(both, Mqtt(broker.Port(), "KEEPALIVE=45\n"));
  gw->Signal(SIGHUP);
  ASSERT_TRUE(gw->WaitErr("[MQTT] changed: connecting again"));
  const auto deadline = Steady::now() + 10s;
  while (connections() < 2 && Steady::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(connections(), 2u) << broker.LogText();

  ASSERT_TRUE(WaitTrafficEnded(State(), {"dock", "gate"}, 3s));
  for (const char* name : {"dock", "gate"}) {
    SCOPED_TRACE(name);
    const uint64_t total = TableReadings(TagTable(dir_, site, name, "ORBX"));
    ASSERT_GT(total, 0u);
    const std::string topic = std::string("koru/north/") + name + "/reading";
    sub.WaitFor([&](const std::vector<Received>&) { return Kept(sub, topic).size() >= total; }, 20s);
    const std::vector<Json> got = Kept(sub, topic);
    EXPECT_EQ(got.size(), total);
    EXPECT_EQ(SeqFaults(got), "");
  }
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
}

TEST_F(GatewayMqtt, ReadingsSpooledWhileTheBrokerIsDownSurviveASigkillOfTheGateway) {
  const int brokerPort = FreePort();
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=200\nCOUNT=400\nSEED=21\n");
  const std::string config = Config(Reader("dock", site.Port("dock"), "ORBX"), Mqtt(brokerPort));
  auto gw = StartGateway(config);
  ASSERT_TRUE(gw->WaitErr("mqtt: broker 127.0.0.1:" + std::to_string(brokerPort) + " not reached"));
  // Every reading given well before the kill: BATCH MS and scheduling slack.
  ASSERT_TRUE(WaitTrafficEnded(State(), {"dock"}, 3s));
  gw->Signal(SIGKILL);
  EXPECT_EQ(gw->Wait(5s), -2);

  Broker broker(dir_ / ".", "allow_anonymous true\n", brokerPort);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  gw = StartGateway(config);
  ASSERT_TRUE(gw->WaitErr("messages left by the previous run are delivered first"));
  const uint64_t total = TableReadings(TagTable(dir_, site, "dock", "ORBX"));
  ASSERT_GT(total, 200u);
  sub.WaitFor([&](const std::vector<Received>&) { return Kept(sub, "koru/north/dock/reading").size() >= total; }, 20s);
  const std::vector<Json> got = Kept(sub, "koru/north/dock/reading");
  EXPECT_EQ(got.size(), total);
  EXPECT_EQ(SeqFaults(got), "");
  ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>&) { return !sub.On("koru/north/gateway/status").empty(); }, 10s));
  EXPECT_EQ(Json::parse(sub.On("koru/north/gateway/status").front().payload)["previousStop"], "unclean");
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
}

// Bytes flipped in the spool a stopped gateway left: the next start skips the damaged message,
// delivers every other one, counts the loss in the gateway's status and says it in the journal.
TEST_F(GatewayMqtt, ADamagedSpoolCostsOnlyTheDamagedMessageCountedAndSaid) {
  const int brokerPort = FreePort();
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=200\nCOUNT=400\nSEED=51\n");
  const std::string config = Config(Reader("dock", site.Port("dock"), "ORBX"), Mqtt(brokerPort));
  auto gw = StartGateway(config);
  ASSERT_TRUE(gw->WaitErr("mqtt: broker 127.0.0.1:" + std::to_string(brokerPort) + " not reached"));
  ASSERT_TRUE(WaitTrafficEnded(State(), {"dock"}, 3s));
  gw->Signal(SIGTERM);
  ASSERT_EQ(gw->Wait(15s), 0) << gw->Err();

  // Four bytes of a reading's frame text in the middle of the spool.
  const std::string spool = State() + "/mqtt/spool";
  std::vector<std::string> segments;
  for (const auto& e : std::filesystem::directory_iterator(spool))
    if (e.path().extension() == ".seg") segments.push_back(e.path());
  ASSERT_EQ(segments.size(), 1u);
  std::string bytes = ReadText(segments[0]);
  const size_t at = bytes.find("\"frame\":\"", bytes.size() / 2);
  ASSERT_NE(at, std::string::npos);
  for (size_t i = 0; i < 4; ++i) bytes[at + 10 + i] ^= 0x5A;
  WriteText(segments[0], bytes);

  Broker broker(dir_ / ".", "allow_anonymous true\n", brokerPort);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  gw = StartGateway(config);
  ASSERT_TRUE(gw->WaitErr("damaged bytes at"));
  ASSERT_TRUE(gw->WaitErr("dock: up"));
  const std::string err = gw->Err();
  const size_t said = err.find("skipped: 1 message (");
  ASSERT_NE(said, std::string::npos) << err;
  const uint64_t lost = std::stoull(err.substr(said + 20));
  ASSERT_GT(lost, 0u);

  const uint64_t total = TableReadings(TagTable(dir_, site, "dock", "ORBX"));
  ASSERT_GT(total, 200u);
  const std::string topic = "koru/north/dock/reading";
  sub.WaitFor([&](const std::vector<Received>&) { return Kept(sub, topic).size() + lost >= total; }, 20s);
  const std::vector<Json> got = Kept(sub, topic);
  // Every reading but the lost ones, and those are one gap in seq.
  EXPECT_EQ(got.size() + lost, total);
  std::set<uint64_t> seqs;
  for (const Json& j : got) seqs.insert(j["seq"].get<uint64_t>());
  std::vector<uint64_t> missing;
  for (uint64_t seq = 1; seq <= total; ++seq)
    if (!seqs.count(seq)) missing.push_back(seq);
  ASSERT_EQ(missing.size(), lost);
  EXPECT_EQ(missing.back() - missing.front() + 1, lost);
  // The statuses count it: the gateway's spool counters and the reader's readings dropped.
  ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>&) { return !sub.On("koru/north/gateway/status").empty(); }, 10s));
  const Json status = Json::parse(sub.On("koru/north/gateway/status").front().payload);
  EXPECT_EQ(status["spool"]["droppedMessages"], 1) << status.dump();
  EXPECT_EQ(status["spool"]["droppedReadings"], lost) << status.dump();
  ASSERT_TRUE(sub.WaitFor(
      [&](const std::vector<Received>&) {
        const std::vector<Received> r = sub.On("koru/north/dock/status");
        return !r.empty() && Json::parse(r.back().payload)["readingsDroppedFromSpool"] == lost;
      },
      15s))
      << (sub.On("koru/north/dock/status").empty() ? "" : sub.On("koru/north/dock/status").back().payload);
  EXPECT_NE(ReadText(State() + "/koru-gateway.status").find(Format("dropped 1 message (%llu readings)",
                                                                   static_cast<unsigned long long>(lost))),
            std::string::npos)
      << ReadText(State() + "/koru-gateway.status");
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
}

// A spool that cannot be used stops only the MQTT output: the readers and their logs run, the
// journal and the status file say the output is down, and a reload tries again.
TEST_F(GatewayMqtt, AnUnusableSpoolLeavesTheReadersRunningAndAReloadTriesAgain) {
  Broker broker(dir_ / ".");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=50\nSEED=52\n");
  ASSERT_EQ(::mkdir(State().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((State() + "/mqtt").c_str(), 0755), 0);
  WriteText(State() + "/mqtt/spool", "not a folder");
  const std::string config = Config(Reader("dock", site.Port("dock"), "ORBX"), Mqtt(broker.Port()));
  auto gw = StartGateway(config);
  ASSERT_TRUE(gw->WaitErr("mqtt: cannot start: "));
  EXPECT_NE(gw->Err().find("spool: not a folder; the readers run on"), std::string::npos) << gw->Err();
  ASSERT_TRUE(gw->WaitErr("dock: up"));
  const auto deadline = Steady::now() + 10s;
  while (StatusFrames(State(), "dock") <= 0 && Steady::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_GT(StatusFrames(State(), "dock"), 0);
  EXPECT_NE(ReadText(State() + "/koru-gateway.status").find("mqtt: down: "), std::string::npos)
      << ReadText(State() + "/koru-gateway.status");
  EXPECT_EQ(gw->Wait(0ms), -1);  // still running

  ASSERT_EQ(::unlink((State() + "/mqtt/spool").c_str()), 0);
  gw->Signal(SIGHUP);
  ASSERT_TRUE(gw->WaitErr("mqtt: connected to 127.0.0.1"));
  EXPECT_TRUE(sub.WaitFor([&](const std::vector<Received>&) { return !ReadingsOn(sub, "koru/north/dock/reading").empty(); }, 10s));
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
}

// Descriptors run out while a reader waits for its device: the journal says why it stays
// down rather than nothing, and the gateway goes on once they are back.
TEST_F(GatewayMqtt, DescriptorsRunningOutWhileAReaderReconnectsIsSaid) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "under the sanitizers a process out of descriptors is stopped by their own checks "
                  "(each opens a pipe): only a plain build can run out of them and go on";
#endif
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=50\nSEED=53\n");
  const int nobody = FreePort();
  const int brokerPort = FreePort();
  auto gw = StartGateway(
      Config(Reader("dock", site.Port("dock"), "ORBX") + Reader("ghost", nobody, "ORBX"), Mqtt(brokerPort)));
  ASSERT_TRUE(gw->WaitErr("ghost: cannot connect: "));
  ASSERT_TRUE(gw->WaitErr("dock: up"));
  // The gateway's next descriptor is past its limit: the lowest free number is the limit.
  std::set<int> open;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(gw->Pid()) + "/fd"))
    open.insert(std::stoi(e.path().filename()));
  int lowestFree = 0;
  while (open.count(lowestFree)) ++lowestFree;
  rlimit old{};
  ASSERT_EQ(::prlimit(gw->Pid(), RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit low = old;
  low.rlim_cur = rlim_t(lowestFree);
  ASSERT_EQ(::prlimit(gw->Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  ASSERT_TRUE(gw->WaitErr("ghost: cannot connect again: too many open files; still trying", 40s));
  ASSERT_EQ(::prlimit(gw->Pid(), RLIMIT_NOFILE, &old, nullptr), 0);
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
}

TEST_F(GatewayMqtt, OrdersReachTheDeviceOnlyWhenEnabledAndRefusalsAreAnswered) {
  Broker broker(dir_ / ".");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port(), Filter("koru/north/+/order/reply"));
  ASSERT_TRUE(sub.WaitSubscribed());
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=5\nSEED=31\n[gate]\nDEVICE=ORBX\nTCP=0\nRATE=5\nSEED=32\n");
  const int nobody = FreePort();  // a reader whose device never answers
  const std::string readers =
      Reader("dock", site.Port("dock"), "ORBX") + Reader("gate", site.Port("gate"), "ORBX") + Reader("ghost", nobody, "ORBX");
  auto gw = StartGateway(Config(readers, Mqtt(broker.Port(), "ORDERS=dock, ghost, absent\n")));
  ASSERT_TRUE(gw->WaitErr("mqtt: orders taken on"));
  ASSERT_TRUE(gw->WaitErr("dock: up"));
  ASSERT_TRUE(gw->WaitErr("ghost: cannot connect"));

  struct Case {
    std::string topic, payload, correlation;
    bool accepted;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"koru/north/dock/order", "[PING-A]", "c1", true, ""},
      {"koru/north/dock/order/hex", "5B 50 49 4E 47 2D 42 5D", "c2", true, ""},
      {"koru/north/dock/order/hex", "5B 5G", "c3", false, "bad hex"},
      {"koru/north/dock/order", std::string(4097, 'A'), "c4", false, "too long"},
      {"koru/north/ghost/order", "[PING-C]", "c5", false, "link"},
      {"koru/north/absent/order", "[PING-D]", "c6", false, "no reader named absent"},
  };
  for (const Case& c : cases) sub.Publish(c.topic, c.payload, "ops-desk", c.correlation);
  // Orders for a reader not named in ORDERS: nothing subscribed, nothing sent, no answer.
  sub.Publish("koru/north/gate/order", "[PING-E]", "ops-desk", "c7");
  ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>& m) { return m.size() >= cases.size(); }, 15s));
  std::map<std::string, Json> replies;
  for (const Received& r : sub.Messages()) replies[r.correlation] = Json::parse(r.payload);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.correlation);
    ASSERT_TRUE(replies.count(c.correlation));
    const Json& r = replies[c.correlation];
    EXPECT_EQ(r["accepted"], c.accepted) << r.dump();
    EXPECT_EQ(r["origin"], "ops-desk");
    if (!c.accepted) {
      EXPECT_NE(r["reason"].get<std::string>().find(c.reason), std::string::npos) << r.dump();
    }
    EXPECT_EQ(SchemaFaults(dir_, "order-reply.json", {r.dump()}), "");
  }
  // The accepted ones reached the device, in order; the others did not.
  const auto deadline = Steady::now() + 10s;
  auto rx = [&] {
    std::string all;
    for (const std::string& bytes : site.Logged("dock", "RX")) all += bytes;
    return all;
  };
  while (rx().size() < 16 && Steady::now() < deadline) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rx(), "[PING-A][PING-B]");
  EXPECT_TRUE(site.Logged("gate", "RX").empty());
  EXPECT_FALSE(replies.count("c7"));
  // Each one journalled with its origin.
  EXPECT_NE(gw->Err().find("dock: order from mqtt ops-desk (ASCII, 8 bytes) queued"), std::string::npos) << gw->Err();
  EXPECT_NE(gw->Err().find("ghost: order from mqtt ops-desk (ASCII, 8 bytes) refused"), std::string::npos) << gw->Err();
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
}

// Orders published all at once while a reader runs: every one is answered once (queued, or
// refused with why), the queued ones reach the device in order, and the reader's readings go on
// being delivered during the burst.
TEST_F(GatewayMqtt, AnOrderBurstIsAnsweredOnceEachWhileReadingsKeepFlowing) {
  Broker broker(dir_ / ".");
  ASSERT_TRUE(broker.Start());
  const std::string readings = "koru/north/dock/reading", replies = "koru/north/dock/order/reply";
  Subscriber sub(broker.Port(), Filter(readings));
  Subscriber desk(broker.Port(), Filter(replies));  // sends the orders
  ASSERT_TRUE(sub.WaitSubscribed());
  ASSERT_TRUE(desk.WaitSubscribed());
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=100\nSEED=51\n");
  auto gw = StartGateway(Config(Reader("dock", site.Port("dock"), "ORBX"), Mqtt(broker.Port(), "ORDERS=dock\n")));
  ASSERT_TRUE(gw->WaitErr("mqtt: orders taken on"));
  ASSERT_TRUE(gw->WaitErr("dock: up"));
  ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>& m) { return m.size() >= 3; }, 10s));

  constexpr int kOrders = 2000;
  std::vector<std::string> orders;
  for (int i = 0; i < kOrders; ++i) orders.push_back(Format("[O%04d]", i));
  const auto burst = Steady::now();
  for (int i = 0; i < kOrders; ++i) desk.Publish("koru/north/dock/order", orders[size_t(i)], "burst", std::to_string(i));
  const bool all = desk.WaitFor([&](const std::vector<Received>& m) { return m.size() >= size_t(kOrders); }, 20s);
  const auto lastReply = Steady::now();
  const size_t answered = desk.Messages().size();
  // A reading after the burst closes the measure; a second reply to any order would show by then.
  sub.WaitFor([&](const std::vector<Received>& m) { return !m.empty() && m.back().at > lastReply; }, 5s);
  const std::chrono::milliseconds stall = LongestDeliveryGap(sub.Messages(), readings, burst, lastReply);
  std::cout << "orders answered: " << answered << " in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(lastReply - burst).count()
            << " ms; longest wait between reading messages meanwhile: " << stall.count() << " ms\n";
  ASSERT_TRUE(all) << answered << " replies\n" << gw->Err().substr(0, 4000);
  EXPECT_LT(stall, 2000ms) << "the burst held the readings";

  std::map<int, int> repliesOf;
  std::vector<bool> accepted(kOrders, false);
  size_t refused = 0;
  for (const Received& r : desk.Messages()) {
    const int i = std::stoi(r.correlation);
    ++repliesOf[i];
    const Json j = Json::parse(r.payload);
    accepted[size_t(i)] = j["accepted"].get<bool>();
    if (!accepted[size_t(i)]) {
      ++refused;
      EXPECT_FALSE(j["reason"].get<std::string>().empty()) << j.dump();
    }
  }
  ASSERT_EQ(repliesOf.size(), size_t(kOrders));
  for (const auto& [i, n] : repliesOf) EXPECT_EQ(n, 1) << "order " << i;
  // The queued ones, and only they, reach the device, in the order sent.
  std::string expected;
  for (int i = 0; i < kOrders; ++i)
    if (accepted[size_t(i)]) expected += orders[size_t(i)];
  EXPECT_GT(expected.size(), 0u);
  auto rx = [&] {
    std::string got;
    for (const std::string& bytes : site.Logged("dock", "RX")) got += bytes;
    return got;
  };
  const auto deadline = Steady::now() + 10s;
  while (rx().size() < expected.size() && Steady::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rx(), expected);
  // One journal line per queued order; refusals of the burst are not one line each.
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
  const std::string journal = gw->Err();
  size_t queued = 0, lines = 0;
  for (size_t at = 0; (at = journal.find("order from mqtt burst (ASCII, 7 bytes) queued", at)) != std::string::npos; ++at) ++queued;
  for (const std::string& l : Lines(journal)) lines += l.find("order") != std::string::npos;
  EXPECT_EQ(queued, size_t(kOrders) - refused);
  EXPECT_LE(lines, queued + 10) << journal.substr(0, 4000);
}

// With the broker stopped (its sockets open, nothing read), a reload that changes [MQTT] does not
// hold the gateway's loop while the old connection ends: a share-port client goes on getting its
// bytes. Once the broker continues, every reading arrives, in sequence.
TEST_F(GatewayMqtt, AReloadWithTheBrokerStalledHoldsNoReaderAndLosesNothing) {
  Broker broker(dir_ / ".");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port(), Filter("koru/north/dock/reading"));
  ASSERT_TRUE(sub.WaitSubscribed());
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=100\nCOUNT=900\nSEED=61\n");
  const int share = FreePort();
  const std::string reader = Reader("dock", site.Port("dock"), "ORBX") + Format("SHARE PORT=%d\n", share);
  auto gw = StartGateway(Config(reader, Mqtt(broker.Port())));
  ASSERT_TRUE(gw->WaitErr("mqtt: connected to 127.0.0.1"));
  const std::string topic = "koru/north/dock/reading";
  ASSERT_TRUE(sub.WaitFor([&](const std::vector<Received>& m) { return !m.empty(); }, 10s));
  GapWatch client(share);
  ASSERT_TRUE(client.WaitBytes(5s));

  broker.Signal(SIGSTOP);
  std::this_thread::sleep_for(300ms);
  client.Restart();
  Config(reader, Mqtt(broker.Port(), "KEEPALIVE=45\n"));
  gw->Signal(SIGHUP);
  ASSERT_TRUE(gw->WaitErr("[MQTT] changed: connecting again"));
  // Measured until the new connection's output runs (it starts once the old one let go of the
  // spool) and a little beyond.
  const auto deadline = Steady::now() + 15s;
  auto starts = [&] {
    size_t n = 0;
    const std::string err = gw->Err();
    for (size_t at = 0; (at = err.find("mqtt: publishing to", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  while (starts() < 2 && Steady::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(starts(), 2u) << gw->Err();
  std::this_thread::sleep_for(300ms);
  const std::chrono::milliseconds stall = client.Longest();
  std::cout << "longest wait of a share client across the reload: " << stall.count() << " ms\n";
  EXPECT_LT(stall, 1000ms) << "the reload held the loop";

  broker.Signal(SIGCONT);
  ASSERT_TRUE(WaitTrafficEnded(State(), {"dock"}, 2s));
  const uint64_t total = TableReadings(TagTable(dir_, site, "dock", "ORBX"));
  ASSERT_GT(total, 500u);
  sub.WaitFor([&](const std::vector<Received>&) { return Kept(sub, topic).size() >= total; }, 20s);
  const std::vector<Json> got = Kept(sub, topic);
  EXPECT_EQ(got.size(), total);
  EXPECT_EQ(SeqFaults(got), "");
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
}

// The broker by an IPv6 address and by a name: libmosquitto resolves and connects on the output's
// own thread, and the readings arrive.
TEST_F(GatewayMqtt, TheBrokerIsReachedByAnIpv6AddressAndByAName) {
  const int v6 = FreePort();
  Broker broker(dir_ / ".", Format("allow_anonymous true\nlistener %d ::1\n", v6));
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  Site site(dir_, "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=100\nSEED=3\n");
  for (auto [host, port, connected] : {std::tuple{"::1", v6, "mqtt: connected to [::1]:"},
                                       {"[::1]", v6, "mqtt: connected to [::1]:"},
                                       {"localhost", broker.Port(), "mqtt: connected to localhost:"}}) {
    SCOPED_TRACE(host);
    const size_t before = sub.On("koru/north/dock/reading").size();
    auto gw = StartGateway(
        Config(Reader("dock", site.Port("dock"), "ORBX"), Format("[MQTT]\nHOST=%s\nPORT=%d\nBATCH MS=50\n", host, port)));
    ASSERT_TRUE(gw->WaitErr(connected)) << gw->Err();
    EXPECT_TRUE(sub.WaitFor([&](const std::vector<Received>&) { return sub.On("koru/north/dock/reading").size() > before; },
                            10s));
    gw->Signal(SIGTERM);
    EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
  }
}

// Under systemd each journal line carries the priority its writer gave, whatever its words:
// a broker out of reach is a warning, a clean stop a notice though it counts what was dropped.
TEST_F(GatewayMqtt, JournalLinesCarryThePriorityTheirWriterGave) {
  const std::string config = Config(Reader("dock", 1, "ORBX"), Mqtt(1));  // nothing listens on port 1
  const std::string err = dir_ / "journal.err";
  WriteText(err, "");
  struct stat st {};
  ASSERT_EQ(::stat(err.c_str(), &st), 0);
  // The gateway takes standard error for the journal's stream when it is the one named here.
  const std::string stream = Format("%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                                    static_cast<unsigned long long>(st.st_ino));
  ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
  Proc gw(KORU_GATEWAY_PATH, {"--config", config}, dir_ / "journal.out", err);
  ::unsetenv("JOURNAL_STREAM");
  ASSERT_TRUE(gw.WaitErr("not reached"));
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(15s), 0) << gw.Err();
  const struct {
    const char* line;  // its start, after the priority
    const char* priority;
  } cases[] = {
      {"dock: starting: ", "<6>"},
      {"mqtt: publishing to 127.0.0.1:1 ", "<5>"},
      {"mqtt: broker 127.0.0.1:1 not reached ", "<4>"},
      {"mqtt: stopped; 0 messages delivered, ", "<5>"},
  };
  const std::vector<std::string> lines = Lines(gw.Err());
  for (const auto& c : cases) {
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.size() > 3 && l.compare(3, std::strlen(c.line), c.line) == 0;
    });
    ASSERT_NE(found, lines.end()) << c.line << " in:\n" << gw.Err();
    EXPECT_EQ(found->substr(0, 3), c.priority) << *found;
  }
}

TEST_F(GatewayMqtt, CheckReportsABadMqttKeyByFileLineAndKeyAndStartsNothing) {
  struct Case {
    std::string mqtt, key, line;
  };
  const std::vector<Case> cases = {
      {"[MQTT]\nHOST=127.0.0.1\nPORT=99999\n", "[MQTT] PORT: ", ":10: "},
      {"[MQTT]\nHOST=127.0.0.1\nFRAMES=maybe\n", "[MQTT] FRAMES: ", ":10: "},
      {"[MQTT]\nPORT=1883\n", "[MQTT] HOST: ", ":9: "},
      {"[MQTT]\nHOST=127.0.0.1\nCOLOUR=blue\n", "[MQTT] COLOUR: ", ":10: "},
      {"[MQTT]\nHOST=127.0.0.1\n[MQTT]\nHOST=127.0.0.2\n", "[MQTT] the section is given twice", ":10: "},
      {"[MQTT]\nHOST=127.0.0.1\nSPOOL MB=16385\n", "[MQTT] SPOOL MB: ", ":10: "},
      {"[MQTT]\nHOST=127.0.0.1\nSPOOL MESSAGES=10000001\n", "[MQTT] SPOOL MESSAGES: ", ":10: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mqtt);
    // The file: 3 lines of [GATEWAY], 4 of the reader, then the section from line 8.
    const std::string config = Config(Reader("dock", 1, "ORBX"), c.mqtt);
    Proc check(KORU_GATEWAY_PATH, {"--config", config, "--check"}, dir_ / "check.out", dir_ / "check.err");
    EXPECT_EQ(check.Wait(10s), 2);
    const std::string err = check.Err();
    EXPECT_NE(err.find(config + c.line + c.key), std::string::npos) << err;
    ::unlink((dir_ / "check.err").c_str());
  }
  // The spool's bounds at their most are taken.
  const std::string config =
      Config(Reader("dock", 1, "ORBX"), Mqtt(1883, "ORDERS=dock\nSPOOL MB=16384\nSPOOL MESSAGES=10000000\n"));
  Proc check(KORU_GATEWAY_PATH, {"--config", config, "--check"}, dir_ / "ok.out", dir_ / "ok.err");
  EXPECT_EQ(check.Wait(10s), 0) << check.Err();
  EXPECT_NE(check.Out().find("spool 10000000 messages / 16384 MiB"), std::string::npos) << check.Out();
  EXPECT_NE(check.Out().find("mqtt: broker 127.0.0.1:1883, topics koru/north/#"), std::string::npos) << check.Out();
  EXPECT_NE(check.Out().find("orders: dock"), std::string::npos) << check.Out();
}


// A device the test speaks for: it listens on a loopback port, takes the gateway's latest
// connection and sends what it is given, when it is given.
class Device {
 public:
  Device() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Device() {
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
  }
  int Port() const { return port_; }
  // False when no gateway connected within the patience.
  bool Send(const std::string& bytes, std::chrono::milliseconds patience = 10s) {
    pollfd p{listen_, POLLIN, 0};
    while (::poll(&p, 1, client_ < 0 ? int(patience.count()) : 0) > 0) {
      if (client_ >= 0) ::close(client_);
      client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return client_ >= 0 && ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

 private:
  int listen_ = -1, client_ = -1, port_ = 0;
};

// A device whose connections hang: its listener's queue is full, so the kernel drops the SYNs of
// any further connect.
class Stalled {
 public:
  Stalled() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Stalled() {
    ::close(filler_);
    ::close(listen_);
  }
  int Port() const { return port_; }

 private:
  int listen_ = -1, filler_ = -1, port_ = 0;
};

// Frames of a humidity reader, one every 100 ms from a thread of its own while on.
class Feeder {
 public:
  explicit Feeder(Device& device) : device_(device), thread_([this] { Run(); }) {}
  ~Feeder() {
    end_ = true;
    thread_.join();
  }
  void Set(bool on) { on_ = on; }

 private:
  void Run() {
    for (int n = 0; !end_; ++n) {
      if (on_) device_.Send(Format("[1B0A1%03X01]", 0x500 + n % 64), 0ms);
      std::this_thread::sleep_for(100ms);
    }
  }
  Device& device_;
  std::atomic<bool> on_{true}, end_{false};
  std::thread thread_;
};

using Retained = std::map<std::string, std::string>;

// What a consumer connecting now reads: every retained message, by topic. A message sent after
// subscribing comes back after all of them.
Retained RetainedNow(int port) {
  SubscriberOptions o;
  o.filter = "#";
  o.keepSession = false;
  Subscriber s(port, o);
  if (!s.WaitSubscribed()) {
    ADD_FAILURE() << "no subscription";
    return {};
  }
  s.Publish("test/end", "");
  s.WaitFor([](const std::vector<Received>& m) {
    return std::any_of(m.begin(), m.end(), [](const Received& r) { return r.topic == "test/end"; });
  }, 5s);
  Retained out;
  for (const Received& r : s.Messages())
    if (r.retain) out[r.topic] = r.payload;
  return out;
}

Json JsonAt(const Retained& r, const std::string& topic) {
  const auto it = r.find(topic);
  return it == r.end() ? Json::object() : Json::parse(it->second, nullptr, false);
}

// A member's text; "" when it is not a string or not there.
std::string Text(const Json& j, const std::string& key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

std::string Dump(const Retained& r) {
  std::string out;
  for (const auto& [topic, payload] : r) out += topic + " " + payload.substr(0, 300) + "\n";
  return out;
}

// The "value_json.NAME" paths a template reads.
std::vector<std::string> TemplatePaths(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex path(R"(value_json\.([A-Za-z_][A-Za-z0-9_]*))");
  for (std::sregex_iterator it(text.begin(), text.end(), path), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// What a consumer following the documented topics could not resolve: a reader status that does
// not name the gateway's status, an entity whose state, attributes or availability topic holds
// nothing retained, or whose template reads a member the payload there does not have.
std::string ConsistencyFaults(const Retained& r, const std::string& discoveryPrefix) {
  std::string faults;
  auto readable = [&](const std::string& who, const std::string& topic, const std::string& tmpl) {
    const Json there = JsonAt(r, topic);
    if (!r.count(topic) || !there.is_object()) {
      faults += who + ": nothing retained on " + topic + "\n";
      return;
    }
    for (const std::string& p : TemplatePaths(tmpl))
      if (!there.contains(p)) faults += who + ": " + topic + " has no " + p + "\n";
  };
  for (const auto& [topic, payload] : r) {
    const Json j = Json::parse(payload, nullptr, false);
    if (topic.starts_with("koru/north/") && topic.ends_with("/status") && topic != "koru/north/gateway/status") {
      if (Text(j, "availabilityTopic") != "koru/north/gateway/status") faults += topic + ": no availabilityTopic\n";
      readable(topic, "koru/north/gateway/status", "{{ value_json.state }}");
    }
    if (!topic.starts_with(discoveryPrefix + "/")) continue;
    if (!j.is_object() || !j.contains("state_topic") || !j.contains("availability")) {
      faults += topic + ": not an entity\n";
      continue;
    }
    readable(topic, Text(j, "state_topic"), Text(j, "value_template"));
    if (j.contains("json_attributes_topic")) readable(topic, Text(j, "json_attributes_topic"), "");
    for (const Json& a : j["availability"]) readable(topic, Text(a, "topic"), Text(a, "value_template"));
    if (Text(j, "availability_mode") != "all") faults += topic + ": availability_mode is not all\n";
  }
  return faults;
}

// Waits until what is retained satisfies `ok` and is consistent; the last seen.
Retained WaitRetained(int port, const std::function<bool(const Retained&)>& ok, std::chrono::milliseconds patience = 10s) {
  const auto deadline = Steady::now() + patience;
  Retained r;
  do {
    r = RetainedNow(port);
    if (ok(r) && ConsistencyFaults(r, "homeassistant").empty()) return r;
    std::this_thread::sleep_for(50ms);
  } while (Steady::now() < deadline);
  ADD_FAILURE() << "retained messages never as expected:\n" << ConsistencyFaults(r, "homeassistant") << Dump(r);
  return r;
}

std::string IsoNow() { return IsoUtc(std::chrono::system_clock::now()); }

// A fresh consumer after each event reads the readers' truth from the retained messages alone:
// a state (with its reason when not up) and the gateway status it holds under; a reader the
// configuration lost has nothing retained, entities included.
TEST_F(GatewayMqtt, RetainedMessagesAloneTellEveryReadersStateAfterEachEvent) {
  Broker broker(dir_ / ".");
  ASSERT_TRUE(broker.Start());
  Device dock, gate;
  Feeder feedDock(dock), feedGate(gate);
  Stalled stalled;
  const int nobody = FreePort();
  auto reader = [](const std::string& name, int port, int silence) {
    return Format("[READER %s]\nTCP=127.0.0.1:%d\nREADER MODE=HUMIDITY\nSILENCE LIMIT=%d\n", name.c_str(), port, silence);
  };
  const std::string dockIni = reader("dock", dock.Port(), 1), gateIni = reader("gate", gate.Port(), 0),
                    ghostIni = reader("ghost", nobody, 0), mqtt = Mqtt(broker.Port(), "DISCOVERY=ON\n");
  const std::string config = Config(dockIni + gateIni + ghostIni, mqtt);
  auto gw = StartGateway(config);
  std::string since;  // an event's start, UTC

  struct Step {
    std::string event;
    std::function<void()> act;
    std::map<std::string, std::string> states;  // "gateway" or a reader -> its state; "": nothing retained
    std::vector<std::string> present;           // topics retained besides
    std::function<void(const Retained&)> check;
  };
  auto state = [](const Retained& r, const std::string& who) { return Text(JsonAt(r, "koru/north/" + who + "/status"), "state"); };
  const std::vector<Step> steps = {
      {"readers up and down",
       [&] {
         ASSERT_TRUE(gw->WaitErr("ghost: cannot connect: "));
         ASSERT_TRUE(gw->WaitErr("gate: up"));
       },
       {{"gateway", "online"}, {"dock", "up"}, {"gate", "up"}, {"ghost", "down"}},
       {"homeassistant/sensor/koru_north_gate/humidity_0A1/config", "koru/north/gate/tag/HUMIDITY/0A1"},
       [&](const Retained& r) {
         const std::string err = gw->Err();
         const size_t at = err.find("ghost: cannot connect: ") + 23;
         EXPECT_EQ(JsonAt(r, "koru/north/ghost/status")["reason"], err.substr(at, err.find(';', at) - at));
         EXPECT_TRUE(JsonAt(r, "koru/north/dock/status")["reason"].is_null());
       }},
      {"silence", [&] {
         feedDock.Set(false);
         ASSERT_TRUE(gw->WaitErr("dock: silent"));
       },
       {{"dock", "silent"}}, {},
       [&](const Retained& r) { EXPECT_EQ(JsonAt(r, "koru/north/dock/status")["reason"], "nothing received for 1 s"); }},
      {"silence ended", [&] {
         since = IsoNow();
         feedDock.Set(true);
         ASSERT_TRUE(gw->WaitErr("dock: no longer silent"));
       },
       {{"dock", "up"}}, {},
       [&](const Retained& r) {
         const Json dockStatus = JsonAt(r, "koru/north/dock/status");
         EXPECT_GE(Text(dockStatus, "lastFrame"), since) << dockStatus.dump();
       }},
      {"reload removing a reader", [&] {
         Config(dockIni + ghostIni, mqtt);
         gw->Signal(SIGHUP);
         ASSERT_TRUE(gw->WaitErr("reloaded"));
       },
       {{"gate", ""}, {"dock", "up"}}, {"homeassistant/sensor/koru_north_dock/humidity_0A1/config"}, nullptr},
      {"kill -9", [&] {
         gw->Signal(SIGKILL);
         EXPECT_EQ(gw->Wait(5s), -2);
       },
       {{"gateway", "offline"}}, {"koru/north/dock/tag/HUMIDITY/0A1"},
       [&](const Retained& r) {
         // The reader statuses stay as they were; the gateway status they name says they are unknown.
         EXPECT_EQ(JsonAt(r, "koru/north/gateway/status")["reason"], "connection lost");
         EXPECT_TRUE(r.count("koru/north/dock/status"));
       }},
      // Restarted with its device not answering yet: the reader stays "connecting" for seconds.
      {"restart without a reader removed meanwhile", [&] {
         Config(reader("dock", stalled.Port(), 1), mqtt);
         since = IsoNow();
         gw = StartGateway(config);
         ASSERT_TRUE(gw->WaitErr("mqtt: connected to 127.0.0.1"));
       },
       {{"gateway", "online"}}, {},
       [&](const Retained& r) {
         // Once "online" is there, so is every reader's status of this run, and nothing of a
         // reader no longer configured.
         const Json dockStatus = JsonAt(r, "koru/north/dock/status");
         EXPECT_EQ(Text(dockStatus, "state"), "connecting") << dockStatus.dump();
         EXPECT_GE(Text(dockStatus, "time"), since);
         for (const auto& [topic, payload] : r) EXPECT_EQ(topic.find("ghost"), std::string::npos) << topic;
         EXPECT_EQ(JsonAt(r, "koru/north/gateway/status")["previousStop"], "unclean");
       }},
      {"clean stop", [&] {
         gw->Signal(SIGTERM);
         EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
       },
       {{"gateway", "offline"}, {"dock", "down"}}, {},
       [&](const Retained& r) {
         EXPECT_EQ(JsonAt(r, "koru/north/dock/status")["reason"], "stopped by the gateway");
         EXPECT_TRUE(JsonAt(r, "koru/north/gateway/status").contains("previousStop"));
       }},
  };
  // Every payload seen, checked against its schema once at the end.
  std::map<std::string, std::vector<std::string>> bySchema;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.event);
    step.act();
    if (HasFatalFailure()) return;
    const Retained r = WaitRetained(broker.Port(), [&](const Retained& now) {
      for (const auto& [who, want] : step.states) {
        if (!want.empty() && state(now, who) != want) return false;
        if (want.empty())
          for (const auto& [topic, payload] : now)
            if (topic.starts_with("koru/north/" + who + "/") || topic.find("/koru_north_" + who + "/") != std::string::npos)
              return false;
      }
      for (const std::string& topic : step.present)
        if (!now.count(topic)) return false;
      return true;
    });
    if (step.check) step.check(r);
    for (const auto& [topic, payload] : r) {
      const std::string schema = topic.starts_with("homeassistant/")          ? "ha-discovery.json"
                                 : topic.find("/tag/") != std::string::npos    ? "tag-value.json"
                                 : topic == "koru/north/gateway/status"        ? "gateway-status.json"
                                 : topic.ends_with("/status")                  ? "reader-status.json"
                                                                               : "";
      if (!schema.empty()) bySchema[schema].push_back(payload);
    }
  }
  EXPECT_EQ(bySchema.size(), 4u);
  for (const auto& [schema, payloads] : bySchema) EXPECT_EQ(SchemaFaults(dir_, schema, payloads), "") << schema;
}

// With DISCOVERY on, each reader is a Home Assistant device with its state and rates, and each
// sensor tag it reads an entity with its kind's unit, showing the tag's last value; turned off
// by a reload, every configuration and tag value is cleared.
TEST_F(GatewayMqtt, DiscoveryAnnouncesEachReaderAndSensorTagInTheDocumentedForm) {
  Broker broker(dir_ / ".");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port(), Filter("koru/north/+/reading"));
  ASSERT_TRUE(sub.WaitSubscribed());
  struct Kind {
    std::string mode, component, unit, deviceClass;
  };
  const std::vector<Kind> kinds = {
      {"HUMIDITY", "sensor", "%", "humidity"},        {"TEMPERATURE", "sensor", "\u00B0C", "temperature"},
      {"LUX", "sensor", "lx", "illuminance"},        {"RUX", "sensor", "", ""},
      {"TIV", "sensor", "", ""},                     {"WQ", "binary_sensor", "", ""},
  };
  std::string siteText, readers;
  for (size_t i = 0; i < kinds.size(); ++i)
    siteText += Format("[r%zu]\nDEVICE=%s\nTCP=0\nRATE=100\nCOUNT=80\nSEED=%zu\n", i, kinds[i].mode.c_str(), 70 + i);
  Site site(dir_, siteText);
  for (size_t i = 0; i < kinds.size(); ++i) readers += Reader(Format("r%zu", i), site.Port(Format("r%zu", i)), kinds[i].mode);
  auto gw = StartGateway(Config(readers, Mqtt(broker.Port(), "DISCOVERY=ON\n")));
  std::vector<std::string> names;
  for (size_t i = 0; i < kinds.size(); ++i) names.push_back(Format("r%zu", i));
  ASSERT_TRUE(WaitTrafficEnded(State(), names, 2s));

  // The last reading of each tag, as a subscriber of the readings got it.
  std::map<std::string, Json> last;  // "<reader>/tag/<KIND>/<id>"
  sub.WaitFor([&](const std::vector<Received>&) {
    size_t n = 0;
    for (const std::string& name : names) n += ReadingsOn(sub, "koru/north/" + name + "/reading").size();
    return n >= 6 * 80 * 9 / 10;
  }, 10s);
  const auto tagsRead = [&] {
    last.clear();
    for (const std::string& name : names)
      for (const Json& j : ReadingsOn(sub, "koru/north/" + name + "/reading"))
        last[name + "/tag/" + j["kind"].get<std::string>() + "/" + j["id"].get<std::string>()] = j;
  };
  const Retained r = WaitRetained(broker.Port(), [&](const Retained& now) {
    tagsRead();
    for (const auto& [key, j] : last)
      if (JsonAt(now, "koru/north/" + key)["time"] != j["time"]) return false;
    return !last.empty();
  });
  std::vector<std::string> entities, values;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const Kind& k = kinds[i];
    const std::string name = names[i], node = "koru_north_" + name;
    SCOPED_TRACE(name);
    std::set<std::string> objects;
    for (const auto& [topic, payload] : r) {
      if (topic.find("/" + node + "/") == std::string::npos) continue;
      entities.push_back(payload);
      const Json e = Json::parse(payload);
      const std::string object = topic.substr(topic.find(node) + node.size() + 1);
      objects.insert(object.substr(0, object.find('/')));
      EXPECT_EQ(e["device"]["identifiers"], Json::array({node}));
      EXPECT_EQ(e["availability"][0]["topic"], "koru/north/gateway/status");
      const std::string stateTopic = Text(e, "state_topic");
      if (stateTopic == "koru/north/" + name + "/status") {
        EXPECT_EQ(e["availability"].size(), 1u) << payload;
        continue;
      }
      // A tag sensor: its kind's component and unit, its reader's status as its availability
      // too, and the tag's last reading on its state topic.
      SCOPED_TRACE(topic);
      EXPECT_TRUE(topic.starts_with("homeassistant/" + k.component + "/")) << topic;
      EXPECT_EQ(Text(e, "unit_of_measurement"), k.unit);
      EXPECT_EQ(Text(e, "device_class"), k.deviceClass);
      ASSERT_EQ(e["availability"].size(), 2u) << payload;
      EXPECT_EQ(e["availability"][1]["topic"], "koru/north/" + name + "/status");
      const std::string key = stateTopic.substr(std::string("koru/north/").size());
      ASSERT_TRUE(last.count(key)) << stateTopic;
      const Json value = JsonAt(r, stateTopic);
      values.push_back(r.at(stateTopic));
      EXPECT_EQ(value["value"], last[key]["value"]);
      EXPECT_EQ(value["level"], last[key]["level"]);
    }
    // The reader's four, and one per tag it read.
    size_t tags = 0;
    for (const auto& [key, j] : last) tags += key.starts_with(name + "/");
    ASSERT_GT(tags, 0u);
    EXPECT_EQ(objects.size(), 4 + tags);
    for (const char* object : {"state", "frames_per_second", "readings_per_second", "last_frame"}) EXPECT_TRUE(objects.count(object)) << object;
  }
  EXPECT_EQ(SchemaFaults(dir_, "ha-discovery.json", entities), "");
  EXPECT_EQ(SchemaFaults(dir_, "tag-value.json", values), "");

  // Turned off: the readers' statuses stay, nothing else of discovery does.
  Config(readers, Mqtt(broker.Port()));
  gw->Signal(SIGHUP);
  ASSERT_TRUE(gw->WaitErr("[MQTT] changed: connecting again"));
  WaitRetained(broker.Port(), [&](const Retained& now) {
    for (const auto& [topic, payload] : now)
      if (topic.starts_with("homeassistant/") || topic.find("/tag/") != std::string::npos) return false;
    for (const std::string& name : names)
      if (!now.count("koru/north/" + name + "/status")) return false;
    return true;
  });
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Err();
}

}  // namespace
}  // namespace koru::test
