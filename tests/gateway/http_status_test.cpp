// The [HTTP] section read as every other section is (faults as FILE:LINE, section and key), and
// the status documents: the metrics pass Prometheus's own checker with every value where it
// belongs, the JSON passes its schema, a frame is shown as text within its bound.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes.h"
#include "gateway_clock.h"
#include "gateway_config.h"
#include "site_status.h"
#include "status_server.h"

namespace koru::gateway {
namespace {

// Checks that an [HTTP] section is read like the other sections of a gateway config, and that the
// status documents render a fixed set of facts correctly. Each config is built from "[GATEWAY]",
// kReader and the section under test, then passed to ParseGatewayConfig; an error's Text() must
// start with FILE:LINE, section and key. Facts() builds one SiteStatus that StatusMetrics,
// StatusJson and MqttStatusLine render, and the results go to promtool, a Python schema checker
// and nlohmann::json. A last test runs a StatusServer on a free loopback port while one thread
// replaces snapshots and four client threads fetch with Get.
constexpr const char* kFile = "/etc/koru/gateway.ini";
// A complete reader section, so the only fault in each built config is the one under test; the
// cases require exactly one error.
constexpr const char* kReader = "[READER a]\nTCP=127.0.0.1:1\nREADER MODE=ORBX\n";

// One faulty [HTTP] section and the error it must give: the config line, the key as it is spelled
// there, and a piece of the message.
struct BadHttp {
  const char* name;
  const char* section;  // after "[GATEWAY]\n" + kReader (lines 1-4): the section starts on line 5
  int line;
  const char* key;
  // A substring of the error's what, matched with find, so the rest of the message may change.
  const char* what;
};

// "key given twice" expects the key spelled "port", as on the second line, so keys match whatever
// their case and the second one is the fault.
const BadHttp kBadHttp[] = {
    {"port zero", "[HTTP]\nPORT=0\n", 6, "PORT", "'0' is not a port (1 to 65535)"},
    {"port a word", "[HTTP]\nPORT=http\n", 6, "PORT", "'http' is not a port"},
    {"port too high", "[HTTP]\nADDRESS=127.0.0.1\nPORT=70000\n", 7, "PORT", "'70000' is not a port"},
    {"host name for address", "[HTTP]\nADDRESS=localhost\nPORT=8080\n", 6, "ADDRESS",
     "'localhost' is not an IPv4 or IPv6 address"},
    {"address and port in one", "[HTTP]\nADDRESS=127.0.0.1:8080\nPORT=8080\n", 6, "ADDRESS", "not an IPv4 or IPv6"},
    {"address without port", "[HTTP]\n\nADDRESS=0.0.0.0\n", 7, "ADDRESS", "without PORT"},
    {"unknown key", "[HTTP]\nPORT=8080\nLISTEN=all\n", 7, "LISTEN", "unknown key (ADDRESS, PORT)"},
    {"key given twice", "[HTTP]\nPORT=8080\nport=8081\n", 7, "port", "given twice"},
    {"line without equals sign", "[HTTP]\nPORT\n", 6, "PORT", "without '='"},
};

// Runs IsOneErrorNamingFileLineSectionAndKey once per entry of kBadHttp.
class BadHttpSection : public ::testing::TestWithParam<BadHttp> {};

// A fault must give one error only, not a cascade, and must leave HTTP off rather than half set
// up.
TEST_P(BadHttpSection, IsOneErrorNamingFileLineSectionAndKey) {
  const BadHttp& c = GetParam();
  const ConfigResult r = ParseGatewayConfig(std::string("[GATEWAY]\n") + kReader + c.section, kFile);
  ASSERT_EQ(r.errors.size(), 1u) << (r.errors.empty() ? "" : r.errors[0].Text());
  // rfind(prefix, 0) returns 0 only when Text() begins with the prefix, e.g.
  // "/etc/koru/gateway.ini:6: [HTTP] PORT: ".
  EXPECT_EQ(r.errors[0].Text().rfind(std::string(kFile) + ":" + std::to_string(c.line) + ": [HTTP] " + c.key + ": ", 0),
            0u)
      << r.errors[0].Text();
  EXPECT_NE(r.errors[0].what.find(c.what), std::string::npos) << r.errors[0].what;
  EXPECT_FALSE(r.config.http.enabled);
}

// Test names may hold only letters, digits and underscores, so "port a word" becomes
// "port_a_word".
INSTANTIATE_TEST_SUITE_P(Cases, BadHttpSection, ::testing::ValuesIn(kBadHttp), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// A second header counts as a repeat even in lower case; the error names the line of the second
// header and the section as spelled there, with no key.
TEST(HttpSection, GivenTwiceIsAnErrorOnTheSecondHeader) {
  const ConfigResult r = ParseGatewayConfig(std::string("[GATEWAY]\n") + kReader + "[HTTP]\nPORT=1\n[http]\n", kFile);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].Text(), std::string(kFile) + ":7: [http] the section is given twice");
}

// An empty or header-only section leaves HTTP off with the loopback default and port 0. Keys and
// the header may be lower case with spaces around '='; brackets around an IPv6 address are dropped
// when it is stored and added back in Url().
TEST(HttpSection, AddressDefaultsToLoopbackAndTakesIpv6Literals) {
  struct Good {
    const char* section;
    bool enabled;
    const char* address;
    int port;
    const char* url;
  };
  const Good kGood[] = {
      {"", false, "127.0.0.1", 0, nullptr},
      {"[HTTP]\n", false, "127.0.0.1", 0, nullptr},
      {"[HTTP]\nPORT=8080\n", true, "127.0.0.1", 8080, "http://127.0.0.1:8080/"},
      {"[http]\naddress = 0.0.0.0\nport = 9100\n", true, "0.0.0.0", 9100, "http://0.0.0.0:9100/"},
      {"[HTTP]\nADDRESS=::1\nPORT=9100\n", true, "::1", 9100, "http://[::1]:9100/"},
      {"[HTTP]\nADDRESS=[::]\nPORT=80\n", true, "::", 80, "http://[::]:80/"},
  };
  for (const Good& g : kGood) {
    SCOPED_TRACE(g.section);
    const ConfigResult r = ParseGatewayConfig(std::string("[GATEWAY]\n") + kReader + g.section, kFile);
    ASSERT_TRUE(r.Ok()) << r.errors[0].Text();
    const HttpSettings& h = r.config.http;
    EXPECT_EQ(h.enabled, g.enabled);
    EXPECT_EQ(h.address, g.address);
    EXPECT_EQ(h.port, g.port);
    // Cases left off have no URL, so Url() is not checked for them.
    if (g.url) {
      EXPECT_EQ(h.Url(), g.url);
    }
  }
}

// Printable ASCII is kept, control bytes and 0x7F become \xHH in upper case, high bytes become
// UTF-8. With keep 5, "[0123456789]" leaves four characters and then a marker, so the marker
// counts within the bound.
TEST(ShownFrame, IsTheDevicesTextAsCharactersWithinItsBound) {
  struct Case {
    std::string bytes;
    size_t keep;
    std::string shown;
  };
  const Case kCases[] = {
      {"[35E07F01]", 64, "[35E07F01]"},
      {"[A\r\n\x7F]", 64, "[A\\x0D\\x0A\\x7F]"},
      {"[\x80\xB0" "C]", 64, "[\xE2\x82\xAC\xC2\xB0" "C]"},  // Windows-1252: euro sign, degree sign
      {"[0123456789]", 5, "[0123\xE2\x80\xA6"},
      {"<img src=x>", 11, "<img src=x>"},  // text: the page sets it as text, the JSON escapes it
  };
  // The raw bytes go into the failure message so a failing case can be told apart.
  for (const Case& c : kCases) EXPECT_EQ(ShownFrame(c.bytes, c.keep), c.shown) << c.bytes;
}

// Facts covering each state, a reader never heard, MQTT on, and names that need escaping.
SiteStatus Facts() {
  // atMs is 60 s after startedMs. worstLatenessMs 49 must come out as 0.049 s in the metrics.
  SiteStatus s;
  s.site = "north \"A\" \\ dock\nwest";
  s.version = "3.1.0";
  s.startedMs = 1'700'000'000'000;
  s.atMs = s.startedMs + 60'000;
  s.worstLatenessMs = 49;
  s.mqtt.state = "disconnected";
  s.mqtt.sinceMs = s.atMs - 5'000;
  s.mqtt.broker = "broker.site.lan:1883";
  s.mqtt.spooledMessages = 12;
  s.mqtt.spooledBytes = 34'567;
  s.mqtt.inFlight = 3;
  s.mqtt.publishedMessages = 1'001;
  s.mqtt.acknowledgedMessages = 990;
  s.mqtt.droppedMessages = 7;
  s.mqtt.droppedReadings = 350;
  // Four readers r1 to r4, one in each state; the index i also picks their other values.
  const char* states[] = {"up", "down", "silent", "connecting"};
  for (int i = 0; i < 4; ++i) {
    ReaderFacts& r = s.readers.emplace_back();
    r.name = std::string("r") + char('1' + i);
    r.link = "tcp 10.0.0.1:1000" + std::to_string(i);
    r.state = states[i];
    r.reason = i == 1 ? "connection refused" : i == 2 ? "nothing received for 61 s" : "";
    // r1 has been in its state for 1 s, r4 for 4 s.
    r.sinceMs = s.atMs - 1000 * (i + 1);
    r.framesPerS = 50.0 / (i + 1);
    r.readingsPerS = 45.0 / (i + 1);
    // lastFrameMs 0 means no frame yet (r4): no age sample and a null lastFrame. r1 heard one at
    // atMs, so age 0.000; r3 heard one 5 s before, so 5.000.
    r.lastFrameMs = i == 3 ? 0 : s.atMs - 2'500 * i;
    // Markup in the frame text, which the JSON must carry as a plain string.
    r.lastFrameText = i == 3 ? "" : "[<img src=x onerror=alert(1)>]";
    r.frames = 1000 + i;
    r.readings = 900 + i;
    r.bytes = 10'000 + i;
    r.reconnects = i;
    // r2's log is stopped with 17 lines not logged; r3's is off, so no koru_reader_log_writing
    // sample is expected for it.
    r.linesNotLogged = i == 1 ? 17 : 0;
    r.logState = i == 1 ? "stopped" : i == 2 ? "off" : "writing";
  }
  return s;
}

// Runs a shell command with stderr merged into its output. The output comes back alone only on
// exit status 0; otherwise it is prefixed with "exit N: ", so a check against "" fails and shows
// why. If popen fails, the status is -1.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* f = ::popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  while (f && std::fgets(buf, sizeof buf, f)) out += buf;
  const int status = f ? ::pclose(f) : -1;
  return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

// The samples of an exposition, "name{labels}" -> value.
std::map<std::string, std::string> Samples(const std::string& text) {
  // Keyed by the sample's name and labels, so a repeated series keeps only its last value.
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl - pos);
    // A last line without a newline is taken whole, and the loop ends.
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // HELP and TYPE lines start with '#'.
    if (line.empty() || line[0] == '#') continue;
    // Split at the last space, because label values may hold spaces (the site label does) and a
    // value holds none.
    const size_t space = line.rfind(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

TEST(StatusMetrics, PassPromtoolWithEachValueUnderItsReaderAndState) {
  // The test is skipped, not failed, on a host without promtool.
  if (::access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed (scripts/setup.sh)";
  const SiteStatus s = Facts();
  const std::string text = StatusMetrics(s);
  const std::string folder = test::MakeTempFolder();
  test::WriteFile(folder + "/metrics.txt", text);
  // The checker prints nothing for a valid exposition that follows the naming conventions.
  EXPECT_EQ(Shell("promtool check metrics < " + folder + "/metrics.txt"), "") << text;
  test::RemoveFolder(folder);

  const std::map<std::string, std::string> m = Samples(text);
  // The label value as it appears in the exposition text: each quote, backslash and newline of the
  // site name is escaped.
  EXPECT_EQ(m.at("koru_gateway_info{site=\"north \\\"A\\\" \\\\ dock\\nwest\",version=\"3.1.0\"}"), "1");
  // r1 has a down series with value 0 as well, so every state is present for a reader and only its
  // own is 1.
  const struct {
    const char* sample;
    const char* value;
  } kExpected[] = {
      {"koru_reader_state{reader=\"r1\",state=\"up\"}", "1"},
      {"koru_reader_state{reader=\"r1\",state=\"down\"}", "0"},
      {"koru_reader_state{reader=\"r2\",state=\"down\"}", "1"},
      {"koru_reader_state{reader=\"r3\",state=\"silent\"}", "1"},
      {"koru_reader_state{reader=\"r4\",state=\"connecting\"}", "1"},
      {"koru_reader_frames_total{reader=\"r3\"}", "1002"},
      {"koru_reader_readings_total{reader=\"r2\"}", "901"},
      {"koru_reader_received_bytes_total{reader=\"r4\"}", "10003"},
      {"koru_reader_reconnects_total{reader=\"r3\"}", "2"},
      {"koru_reader_log_lines_not_logged_total{reader=\"r2\"}", "17"},
      {"koru_reader_last_frame_age_seconds{reader=\"r1\"}", "0.000"},
      {"koru_reader_last_frame_age_seconds{reader=\"r3\"}", "5.000"},
      {"koru_reader_log_writing{reader=\"r1\"}", "1"},
      {"koru_reader_log_writing{reader=\"r2\"}", "0"},
      {"koru_mqtt_state{state=\"disconnected\"}", "1"},
      {"koru_mqtt_state{state=\"connected\"}", "0"},
      {"koru_mqtt_messages_published_total", "1001"},
      {"koru_mqtt_messages_acknowledged_total", "990"},
      {"koru_mqtt_messages_dropped_total", "7"},
      {"koru_mqtt_readings_dropped_total", "350"},
      {"koru_mqtt_spool_messages", "12"},
      {"koru_mqtt_spool_bytes", "34567"},
      {"koru_mqtt_in_flight_messages", "3"},
      {"koru_gateway_loop_lateness_max_seconds", "0.049"},
  };
  for (const auto& e : kExpected) {
    const auto it = m.find(e.sample);
    ASSERT_NE(it, m.end()) << e.sample << " missing in\n" << text;
    EXPECT_EQ(it->second, e.value) << e.sample;
  }
  // No age before a first frame, no log sample for a reader without a log.
  EXPECT_EQ(m.count("koru_reader_last_frame_age_seconds{reader=\"r4\"}"), 0u);
  EXPECT_EQ(m.count("koru_reader_log_writing{reader=\"r3\"}"), 0u);

  // Without [MQTT] only its state is there.
  SiteStatus off = s;
  // Default MqttFacts must show as state "off".
  off.mqtt = MqttFacts{};
  const std::map<std::string, std::string> m2 = Samples(StatusMetrics(off));
  EXPECT_EQ(m2.at("koru_mqtt_state{state=\"off\"}"), "1");
  EXPECT_EQ(m2.count("koru_mqtt_spool_bytes"), 0u);
}

// Two documents go to the schema checker: the full facts, and the same facts with MQTT off.
TEST(StatusJson, PassesItsSchemaWithMqttOnOrOffAndMarkupAsAString) {
  SiteStatus off = Facts();
  off.mqtt = MqttFacts{};
  off.mqtt.sinceMs = off.startedMs;
  const std::string folder = test::MakeTempFolder();
  std::string files;
  int n = 0;
  // Writes status1.json (MQTT on) and status2.json (off); the checker takes all of them in one
  // call.
  for (const SiteStatus& s : {Facts(), off}) {
    const std::string file = folder + "/status" + std::to_string(++n) + ".json";
    test::WriteFile(file, StatusJson(s));
    files += " " + file;
  }
  // The checker prints nothing when every file fits the http-status schema, so its output must be
  // empty.
  EXPECT_EQ(Shell(std::string("python3 ") + KORU_MQTT_TEST_DIR + "/validate_schema.py " + KORU_SCHEMA_DIR +
                "/http-status.json" + files),
            "");
  const std::string json = test::ReadFile(folder + "/status1.json");
  // The markup appears verbatim inside a JSON string; the JSON does no HTML escaping.
  EXPECT_NE(json.find("\"text\":\"[<img src=x onerror=alert(1)>]\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"site\":\"north \\\"A\\\" \\\\ dock\\nwest\""), std::string::npos) << json;
  test::RemoveFolder(folder);
}

// The JSON is written without a tree of values: read back by the JSON library, it holds every
// fact as it was, whatever bytes the texts hold.
TEST(StatusJson, ReadsBackAsTheFactsWhateverTheTextsHold) {
  // Texts that hold every byte must still parse and read back equal, with the same escapes the
  // library itself writes.
  SiteStatus s = Facts();
  std::string every;
  // Every ASCII character from 1 to 0x7F, control characters included; NUL is left out.
  for (int c = 1; c < 0x80; ++c) every += char(c);
  s.site = every + "\xC3\xA9\xE2\x82\xAC";  // UTF-8, as gathered
  std::string frame;
  // All 256 byte values passed through ShownFrame, whose bound of 300 is above the 256 input
  // bytes.
  for (int c = 0; c < 0x100; ++c) frame += char(c);
  s.readers[0].lastFrameText = ShownFrame(frame, 300);
  s.readers[1].reason = "refused: \"quoted\" \\ path\ttab";
  // One third has no short decimal form; the 0.005 tolerance below allows for rounding to two
  // places.
  s.readers[2].framesPerS = 1.0 / 3;
  const nlohmann::json j = nlohmann::json::parse(StatusJson(s));  // throws on a fault of form
  EXPECT_EQ(j["site"], s.site);
  EXPECT_EQ(j["version"], s.version);
  // time is atMs and startedAt is 60 s earlier, both as UTC with milliseconds.
  EXPECT_EQ(j["time"], "2023-11-14T22:14:20.000Z");
  EXPECT_EQ(j["startedAt"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(j["worstLoopLatenessMs"], s.worstLatenessMs);
  const nlohmann::json& m = j["mqtt"];
  EXPECT_EQ(m["state"], s.mqtt.state);
  EXPECT_EQ(m["since"], "2023-11-14T22:14:15.000Z");
  EXPECT_EQ(m["broker"], s.mqtt.broker);
  EXPECT_EQ(m["spooledBytes"], s.mqtt.spooledBytes);
  EXPECT_EQ(m["publishedMessages"], s.mqtt.publishedMessages);
  EXPECT_EQ(m["droppedReadings"], s.mqtt.droppedReadings);
  ASSERT_EQ(j["readers"].size(), s.readers.size());
  for (size_t i = 0; i < s.readers.size(); ++i) {
    SCOPED_TRACE(i);
    const ReaderFacts& r = s.readers[i];
    const nlohmann::json& o = j["readers"][i];
    // Exactly 14 keys per reader, so any extra or missing field is caught.
    EXPECT_EQ(o.size(), 14u);
    EXPECT_EQ(o["name"], r.name);
    EXPECT_EQ(o["link"], r.link);
    EXPECT_EQ(o["state"], r.state);
    EXPECT_EQ(o["reason"], r.reason);
    EXPECT_EQ(o["since"], FormatUtc(r.sinceMs));
    EXPECT_NEAR(o["framesPerSecond"].get<double>(), r.framesPerS, 0.005);
    EXPECT_NEAR(o["readingsPerSecond"].get<double>(), r.readingsPerS, 0.005);
    // lastFrameMs 0 (r4) must give a null lastFrame, not an object.
    if (r.lastFrameMs) {
      EXPECT_EQ(o["lastFrame"]["time"], FormatUtc(r.lastFrameMs));
      EXPECT_EQ(o["lastFrame"]["text"], r.lastFrameText);
    } else {
      EXPECT_TRUE(o["lastFrame"].is_null());
    }
    EXPECT_EQ(o["frames"], r.frames);
    EXPECT_EQ(o["readings"], r.readings);
    EXPECT_EQ(o["bytes"], r.bytes);
    EXPECT_EQ(o["reconnects"], r.reconnects);
    // orderBytesNotSent is not set in Facts(), so its default value must come through.
    EXPECT_EQ(o["orderBytesNotSent"], r.orderBytesNotSent);
    EXPECT_EQ(o["log"]["state"], r.logState);
    EXPECT_EQ(o["log"]["linesNotLogged"], r.linesNotLogged);
  }
  // The same escapes as the library's own writer.
  EXPECT_NE(StatusJson(s).find(nlohmann::json(s.site).dump()), std::string::npos);
  s.mqtt = MqttFacts{};
  // With MQTT off, the broker field is null, not an empty string.
  EXPECT_TRUE(nlohmann::json::parse(StatusJson(s))["mqtt"]["broker"].is_null());
}

TEST(MqttStatusLine, SaysTheStateTheSpoolAndWhatWasDropped) {
  const SiteStatus s = Facts();
  // "(5 s)" is atMs minus sinceMs, 5,000 ms.
  EXPECT_EQ(MqttStatusLine(s.mqtt, s.atMs),
            "mqtt: disconnected from broker.site.lan:1883 since 2023-11-14T22:14:15.000Z (5 s); spool 12 messages "
            "(34567 bytes), 3 in flight; dropped 7 messages (350 readings); acknowledged 990");
  // Facts with no broker say why MQTT is off.
  EXPECT_EQ(MqttStatusLine(MqttFacts{}, s.atMs), "mqtt: off (no [MQTT] HOST)");
}

// Binds port 0 on loopback so the kernel picks a port, reads it back with getsockname, then closes
// the socket so the server can bind the number.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// An HTTP/1.0 GET over loopback: what came back before the server closed.
std::string Get(int port, const std::string& path) {
  // Returns an empty string if the connect or send fails, or if nothing comes back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  // HTTP/1.0 with no keep-alive, so the server closes after its answer and the read loop ends at
  // end of file.
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buf[16384];
    // Each wait gives up after 5 s; the loop also ends at end of file or on a read error.
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 5000) == 1;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  }
  ::close(fd);
  return got;
}

// The server answers from whichever snapshot is current when a request comes, and keeps it
// whole until its answer is sent, while the loop replaces snapshots as fast as it can.
TEST(StatusServer, AnswersWholeSnapshotsWhileTheyAreReplacedUnderIt) {
  // mu guards current; the server's getter and the publishing loop both take it.
  std::mutex mu;
  std::shared_ptr<const StatusSnapshot> current;
  std::atomic<uint64_t> published{0};
  auto publish = [&](uint64_t n) {
    SiteStatus s = Facts();
    // 200 copies of r1 make bodies large enough to need several writes.
    s.readers.resize(200, s.readers[0]);  // a large site: bodies of tens of kilobytes
    // frames of the first reader marks which snapshot an answer came from.
    s.readers[0].frames = n;
    // The snapshot is built outside the lock, so the lock is held only to swap the pointer.
    auto next = std::make_shared<const StatusSnapshot>(std::move(s));
    std::lock_guard lock(mu);
    current = std::move(next);
  };
  publish(0);
  // The getter returns a copy of the shared_ptr, so a snapshot replaced meanwhile lives on until
  // the answer built from it is sent.
  StatusServer server([&] {
    std::lock_guard lock(mu);
    return current;
  });
  HttpSettings settings;
  settings.enabled = true;
  settings.port = FreePort();
  ASSERT_TRUE(server.Start(settings).Ok());

  std::atomic<bool> stop{false};
  // Replaces snapshots without pause until the clients are done.
  std::thread loop([&] {
    while (!stop) publish(++published);
  });
  std::atomic<int> whole{0};
  std::vector<std::string> faults;
  std::mutex faultsMu;
  std::vector<std::thread> clients;
  // Four clients of 25 requests each, 100 in all, alternating between the two paths.
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 25; ++i) {
        const std::string path = (i + c) % 2 ? "/metrics" : "/status.json";
        const std::string answer = Get(settings.port, path);
        const size_t head = answer.find("\r\n\r\n");
        const std::string body = head == std::string::npos ? std::string() : answer.substr(head + 4);
        const size_t length = answer.find("Content-Length: ");
        // Content-Length must equal the body received, so a cut-off or mixed answer fails.
        bool ok = length != std::string::npos && std::stoul(answer.substr(length + 16)) == body.size();
        if (ok && path == "/status.json") {
          // parse with no callback and no exceptions returns a discarded value on bad JSON instead
          // of throwing.
          const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
          // A whole snapshot has all 200 readers, and its marker can't be above the count
          // published so far.
          ok = !j.is_discarded() && j["readers"].size() == 200 && j["readers"][0]["frames"].get<uint64_t>() <= published;
        } else if (ok) {
          // The in-flight gauge of 3 is in every snapshot, so the metrics body must contain it.
          ok = body.find("koru_mqtt_in_flight_messages 3\n") != std::string::npos;
        }
        if (ok) {
          ++whole;
        } else {
          std::lock_guard lock(faultsMu);
          faults.push_back(path + ": " + answer.substr(0, 300));
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  stop = true;
  loop.join();
  server.Stop();
  // faults[0] shows the first bad answer, cut to 300 characters.
  EXPECT_EQ(whole, 100) << (faults.empty() ? "" : faults[0]);
  EXPECT_GT(published, 100u) << "snapshots were replaced while the answers went out";
  // After Stop the connect fails, so Get returns nothing.
  EXPECT_EQ(Get(settings.port, "/metrics"), "") << "stopped: nothing listens";
}

}  // namespace
}  // namespace koru::gateway
