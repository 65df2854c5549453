// koru-gateway's status page, JSON and metrics, served while the gateway runs a koru-sim site
// (readers up, down and silent) and publishes to a real Mosquitto broker: the JSON against its
// schema, the metrics through promtool, the page in a headless Chromium reading what it shows,
// a device's markup shown as text, a crowd of clients bounded, and [HTTP] changed by reloads.
#include <spawn.h>

#include <algorithm>
#include <set>

#include <poll.h>

#include "mqtt_test_support.h"
#include "text.h"

// The spawned children get this environment, so the gateway, koru-sim and the tools they run see
// the test's PATH and variables.
extern char** environ;

namespace koru::test {
namespace {

using Steady = std::chrono::steady_clock;

// A frame holding markup, as a device might send it: it must reach the page as text.
constexpr const char* kMarkupFrame = "[<img src=x onerror=alert(1)><script>alert(2)</script>]";

// A child program, its standard output and error in files.
class Proc {
 public:
  // Starts the program with its standard output and error appended to the two files; if the spawn
  // fails, pid_ stays -1 and Signal, Wait and the destructor do nothing. Because the files are
  // opened for appending, text already in them stays, and Out, Err and WaitErr search all of it.
  Proc(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
       const std::string& errFile)
      : out_(outFile), err_(errFile) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // These opens happen in the child only: its descriptors 1 and 2 become the files, created with
    // mode 0644 when they do not exist yet.
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // argv[0] is the program path itself. The pointers point into `program` and `args`, which
    // outlive the spawn call because they are the caller's references.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // SIGKILL ends the child without any shutdown of its own. The short Wait then reaps it, so no
  // zombie is left behind the test.
  ~Proc() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait(5s);
    }
  }
  pid_t Pid() const { return pid_; }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The exit status; -1 when still running at the deadline, -2 when killed by a signal.
  int Wait(std::chrono::milliseconds patience) {
    const auto deadline = Steady::now() + patience;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      // The deadline is checked after waitpid, so a child that has already exited is reaped even
      // with zero patience.
      if (Steady::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }
  // Rereads the whole error file every 20 ms. On timeout it records a non-fatal failure that shows
  // the file and returns false, so callers wrap it in ASSERT_TRUE to stop the test there.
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

// A command's standard output (its standard error dropped) and exit status.
std::pair<int, std::string> Command(const std::string& command) {
  // popen runs the command through the shell, and only its standard output comes back here.
  // Callers add 2>&1 to compare messages too, or 2>/dev/null to drop them.
  std::string out;
  FILE* f = ::popen(command.c_str(), "r");
  char buf[8192];
  size_t n;
  while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // The status is -1 when popen failed or the command did not exit normally, for example when a
  // signal killed it.
  const int status = f ? ::pclose(f) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

struct Answer {
  // curl's -w prints 000 when no HTTP answer came, and atoi makes that 0.
  int code = 0;  // 0: no answer
  std::string headers, body;
  // Matches the name without regard to case and returns the first matching line's value, taken
  // from two characters past the colon (one space assumed). For example, "Content-Type: text/css"
  // gives "text/css". An absent header gives an empty string.
  std::string Header(const std::string& name) const {
    std::istringstream in(headers);
    for (std::string line; std::getline(in, line);) {
      // HTTP header lines end in CRLF, and getline splits on LF only, so the CR is removed before
      // comparing values.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon != std::string::npos && strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0)
        return line.substr(colon + 2);
    }
    return {};
  }
};

// One request through curl.
Answer Request(const TempDir& dir, const std::string& method, const std::string& url) {
  // Both files are removed first, so an answer never carries the previous request's headers or
  // body.
  const std::string headers = dir / "answer.headers", body = dir / "answer.body";
  ::unlink(headers.c_str());
  ::unlink(body.c_str());
  // --head makes curl send HEAD and expect no body after the headers. Any other method goes
  // through -X.
  const std::string how = method == "HEAD" ? "--head" : "-X " + method;
  // -g stops curl treating the brackets of "[::1]" as a URL pattern. --max-time bounds each
  // request to 5 s. -w writes the status code to standard output, which is the text Command
  // returns.
  const auto [status, code] = Command("curl -s -g --max-time 5 " + how + " -o " + body + " -D " + headers +
                                      " -w '%{http_code}' '" + url + "' 2>/dev/null");
  Answer a;
  a.code = std::atoi(code.c_str());
  a.headers = ReadText(headers);
  a.body = ReadText(body);
  return a;
}

// A connected loopback TCP socket, -1 when refused.
int Connect(int port) {
  // SOCK_CLOEXEC keeps this socket out of the programs spawned later in the test.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// The bytes a request brings back until the server closes, within `patience`.
std::string Exchange(int port, const std::string& request, std::chrono::milliseconds patience = 5s) {
  // Sends raw bytes without curl, so the exact reply can be checked, for example that a HEAD
  // answer ends at its blank line.
  const int fd = Connect(port);
  if (fd < 0) return {};
  std::string got;
  // MSG_NOSIGNAL makes a peer that already closed give an error instead of a SIGPIPE that would
  // end the test. A short or failed send returns an empty string.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    const auto deadline = Steady::now() + patience;
    char buf[4096];
    // poll waits at most 100 ms each turn so the deadline is checked often. read returning 0 (the
    // server closed) or an error ends the loop. A server that never answers yields whatever
    // arrived before the deadline, often nothing.
    for (pollfd p{fd, POLLIN, 0}; Steady::now() < deadline && ::poll(&p, 1, 100) >= 0;) {
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  }
  ::close(fd);
  return got;
}

// The connections to a local TCP port that a process holds open (accepted, established).
size_t ConnectionsHeld(pid_t pid, int port) {
  std::set<std::string> inodes;
  std::istringstream table(ReadText("/proc/net/tcp"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The table's heading line also splits into ten words, but its second word has no colon, so
    // the check below skips it.
    if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    const size_t colon = local.find(':');
    if (colon != std::string::npos && state == "01" && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
      inodes.insert("socket:[" + inode + "]");
  }
  size_t held = 0;
  // A descriptor closed between listing and reading gives an empty path through the error code and
  // counts nothing.
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    held += inodes.count(std::filesystem::read_symlink(e.path(), ec).string());
  }
  return held;
}

// A koru-sim site: its devices' ports from their ready lines.
class Site {
 public:
  Site(const TempDir& dir, const std::string& siteText, size_t devices) {
    WriteText(dir / "site.ini", siteText);
    sim_ = std::make_unique<Proc>(KORU_SIM_PATH, std::vector<std::string>{"--site", dir / "site.ini"}, dir / "sim.out",
                                  dir / "sim.err");
    const auto deadline = Steady::now() + 10s;
    while (Steady::now() < deadline && ports_.size() < devices) {
      std::istringstream lines(sim_->Out());
      for (std::string l; std::getline(lines, l);) {
        std::istringstream words(l);
        std::string name, kind, listening, on, where;
        if (words >> name >> kind >> listening >> on >> where && listening == "listening")
          ports_[name] = std::stoi(where.substr(where.rfind(':') + 1));
      }
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ports_.size(), devices) << sim_->Err();
  }
  // An unknown name gives port 1 rather than letting at() throw.
  int Port(const std::string& name) const { return ports_.count(name) ? ports_.at(name) : 1; }

 private:
  std::unique_ptr<Proc> sim_;
  std::map<std::string, int> ports_;
};

std::string Reader(const std::string& name, int port, const std::string& more = {}) {
  // One reader section for the gateway's config. `more` is appended as extra lines of that
  // section.
  return "[READER " + name + "]\nTCP=127.0.0.1:" + std::to_string(port) + "\nREADER MODE=ORBX\n" + more;
}

class GatewayHttp : public ::testing::Test {
 protected:
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(httpPort_) + path; }

  // A site of three readers: "dock" up and sending, "door" down (nobody listens on its port),
  // "yard" silent after one frame holding markup; the broker when asked.
  void StartSite(bool broker) {
    // yard's replay holds one TX of the markup frame at time zero and nothing after it. With
    // SILENCE LIMIT=1 on its reader, it turns silent while its one frame stays as the last one
    // shown.
    WriteText(dir_ / "yard.log", std::string("0.000 -- start device=ORBX\n0.000 TX ") + kMarkupFrame + "\n");
    // Two devices are awaited, dock and yard. TCP=0 lets koru-sim choose the ports it then
    // reports. door has no device, and its reader gets a fresh free port instead.
    site_ = std::make_unique<Site>(dir_,
                                   "[dock]\nDEVICE=ORBX\nTCP=0\nRATE=40\nSEED=3\n"
                                   "[yard]\nREPLAY=" + (dir_ / "yard.log") + "\nTCP=0\n",
                                   2);
    std::string mqtt;
    if (broker) {
      broker_ = std::make_unique<Broker>(dir_.Path());
      // An ASSERT in this helper returns from StartSite only. The failure is recorded and the test
      // body goes on.
      ASSERT_TRUE(broker_->Start());
      mqtt = "[MQTT]\nHOST=127.0.0.1\nPORT=" + std::to_string(broker_->Port()) + "\n";
    }
    httpPort_ = FreePort();
    WriteConfig(Reader("dock", site_->Port("dock")) + Reader("door", FreePort()) +
                Reader("yard", site_->Port("yard"), "SILENCE LIMIT=1\n") + mqtt + "[HTTP]\nPORT=" +
                std::to_string(httpPort_) + "\n");
    StartGateway();
    // The test waits for this log line before requesting anything, since it shows the server is
    // listening on the chosen port.
    ASSERT_TRUE(gateway_->WaitErr("http: status page on " + Url()));
  }
  void WriteConfig(const std::string& sections) {
    config_ = dir_ / "gateway.ini";
    // The site name holds a quote and a backslash, so its escaping is checked in the JSON, the
    // metrics label and the page heading. The state folder holds the status file that the crowd
    // test reads.
    WriteText(config_, "[GATEWAY]\nSITE=north \"A\" \\ dock\nSTATE FOLDER=" + (dir_ / "state") + "\n" + sections);
  }
  void StartGateway() {
    gateway_ = std::make_unique<Proc>(KORU_GATEWAY_PATH, std::vector<std::string>{"--config", config_},
                                      dir_ / "gateway.out", dir_ / "gateway.err");
  }
  // The first /status.json that satisfies `done`.
  Json WaitForStatus(const std::function<bool(const Json&)>& done, std::chrono::milliseconds patience = 15s) {
    // Polls every 100 ms. Non-200 answers are skipped, and so are bodies that parse as discarded
    // (parse is called with exceptions off). On timeout it records a failure and returns the last
    // parsed value.
    const auto deadline = Steady::now() + patience;
    Json last;
    while (Steady::now() < deadline) {
      const Answer a = Request(dir_, "GET", Url("/status.json"));
      if (a.code == 200) {
        last = Json::parse(a.body, nullptr, false);
        if (!last.is_discarded() && done(last)) return last;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "not reached; last status: " << last.dump(2);
    return last;
  }
  static const Json* ReaderIn(const Json& status, const std::string& name) {
    // Returns a pointer into `status`, valid only while that Json lives, or nullptr when no reader
    // has the name.
    for (const Json& r : status["readers"])
      if (r["name"] == name) return &r;
    return nullptr;
  }
  // Every reader in its state, the broker's link as wanted.
  Json WaitForSite(const std::string& mqttState) {
    // Requires more than 20 frames from dock so it has been sending for a while. Acknowledged
    // messages are required only when the link is wanted "connected", so the later counts are
    // above zero.
    return WaitForStatus([&](const Json& s) {
      const Json *dock = ReaderIn(s, "dock"), *door = ReaderIn(s, "door"), *yard = ReaderIn(s, "yard");
      return dock && door && yard && (*dock)["state"] == "up" && (*dock)["frames"].get<uint64_t>() > 20 &&
             (*door)["state"] == "down" && (*yard)["state"] == "silent" && s["mqtt"]["state"] == mqttState &&
             (mqttState != "connected" || s["mqtt"]["acknowledgedMessages"].get<uint64_t>() > 0);
    });
  }

  TempDir dir_;
  std::unique_ptr<Broker> broker_;
  std::unique_ptr<Site> site_;
  std::unique_ptr<Proc> gateway_;
  std::string config_;
  int httpPort_ = 0;
};

TEST_F(GatewayHttp, StatusJsonMetricsAndTheStatusCommandTellTheSameSite) {
  StartSite(true);
  const Json status = WaitForSite("connected");

  // The JSON against its schema, each reader's facts as the gateway has them.
  WriteText(dir_ / "status.json", status.dump());
  // The validator's output is merged with its errors, so passing means exit 0 and no text at all.
  EXPECT_EQ(Command(std::string("python3 ") + KORU_MQTT_TEST_DIR + "/validate_schema.py " + KORU_SCHEMA_DIR +
                    "/http-status.json " + (dir_ / "status.json") + " 2>&1"),
            std::make_pair(0, std::string()));
  EXPECT_EQ(status["site"], "north \"A\" \\ dock");
  const Json& door = *ReaderIn(status, "door");
  EXPECT_EQ(door["reason"], "connection refused");
  EXPECT_EQ(door["lastFrame"], nullptr);
  const Json& yard = *ReaderIn(status, "yard");
  EXPECT_EQ(yard["lastFrame"]["text"], kMarkupFrame);
  // rfind at position 0 is a starts-with test.
  EXPECT_EQ(yard["reason"].get<std::string>().rfind("nothing received for ", 0), 0u) << yard["reason"];
  EXPECT_EQ(yard["frames"], 1);
  EXPECT_EQ(status["mqtt"]["broker"], "127.0.0.1:" + std::to_string(broker_->Port()));
  EXPECT_GE(status["mqtt"]["publishedMessages"].get<uint64_t>(), status["mqtt"]["acknowledgedMessages"].get<uint64_t>());

  // The metrics through Prometheus's checker, then read: the same states and counts, later.
  const Answer metrics = Request(dir_, "GET", Url("/metrics"));
  ASSERT_EQ(metrics.code, 200);
  EXPECT_EQ(metrics.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  WriteText(dir_ / "metrics.txt", metrics.body);
  EXPECT_EQ(Command("promtool check metrics < " + (dir_ / "metrics.txt") + " 2>&1"), std::make_pair(0, std::string()));
  std::map<std::string, double> m;
  std::istringstream lines(metrics.body);
  for (std::string l; std::getline(lines, l);)
    if (!l.empty() && l[0] != '#') m[l.substr(0, l.rfind(' '))] = std::stod(l.substr(l.rfind(' ') + 1));
  for (const auto& [reader, state] : {std::pair{"dock", "up"}, {"door", "down"}, {"yard", "silent"}}) {
    // operator[] inserts 0 for a missing key, so the "connecting" check below also passes when
    // that series is absent.
    EXPECT_EQ(m[Format("koru_reader_state{reader=\"%s\",state=\"%s\"}", reader, state)], 1) << reader;
    EXPECT_EQ(m[Format("koru_reader_state{reader=\"%s\",state=\"connecting\"}", reader)], 0) << reader;
  }
  // The metrics were fetched after the JSON and the counts only grow, hence at least rather than
  // equal.
  EXPECT_GE(m["koru_reader_frames_total{reader=\"dock\"}"], status["readers"][0]["frames"].get<double>());
  EXPECT_EQ(m["koru_reader_frames_total{reader=\"yard\"}"], 1);
  EXPECT_EQ(m["koru_mqtt_state{state=\"connected\"}"], 1);
  EXPECT_GE(m["koru_mqtt_messages_acknowledged_total"], status["mqtt"]["acknowledgedMessages"].get<double>());
  // In the exposition format, a label value's quote becomes \" and its backslash becomes \\. The
  // version is joined to the literal at compile time.
  EXPECT_EQ(m.count("koru_gateway_info{site=\"north \\\"A\\\" \\\\ dock\",version=\"" KORU_VERSION "\"}"), 1u);

  // --status on the same machine: the MQTT line under the readers.
  const auto [code, text] = Command(std::string(KORU_GATEWAY_PATH) + " --config " + config_ + " --status");
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("mqtt: connected to 127.0.0.1:" + std::to_string(broker_->Port()) + " since "), std::string::npos)
      << text;
  EXPECT_NE(text.find(" in flight; dropped 0 messages (0 readings); acknowledged "), std::string::npos) << text;
}

TEST_F(GatewayHttp, OnlyGetAndHeadOfItsOwnResourcesWithAStrictPolicy) {
  StartSite(false);
  WaitForSite("off");
  struct Case {
    const char* method;
    const char* path;
    int code;
    const char* type;  // the start of its Content-Type
  };
  // Only the gateway's own five paths answer, with a query string ignored. Other paths give 404,
  // and methods other than GET and HEAD give 405 with an Allow header.
  const Case kCases[] = {
      {"GET", "/", 200, "text/html"},
      {"GET", "/status.css", 200, "text/css"},
      {"GET", "/status.js", 200, "text/javascript"},
      {"GET", "/status.json", 200, "application/json"},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4"},
      {"GET", "/status.json?x=1", 200, "application/json"},
      {"GET", "/index.html", 404, "text/plain"},
      {"GET", "/../etc/passwd", 404, "text/plain"},
      {"GET", "/metrics/", 404, "text/plain"},
      {"POST", "/metrics", 405, "text/plain"},
      {"PUT", "/", 405, "text/plain"},
      {"DELETE", "/status.json", 405, "text/plain"},
      {"OPTIONS", "/", 405, "text/plain"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Answer a = Request(dir_, c.method, Url(c.path));
    EXPECT_EQ(a.code, c.code);
    // A prefix match, so parameters such as a charset may follow the type.
    EXPECT_EQ(a.Header("Content-Type").rfind(c.type, 0), 0u) << a.Header("Content-Type");
    EXPECT_EQ(a.Header("X-Content-Type-Options"), "nosniff");
    const std::string policy = a.Header("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    // No 'unsafe-…' keyword may appear anywhere in the policy.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    if (c.code == 405) {
      EXPECT_EQ(a.Header("Allow"), "GET, HEAD");
    }
  }
  // HEAD: GET's head, no body after it.
  const std::string head = Exchange(httpPort_, "HEAD /metrics HTTP/1.0\r\nHost: koru\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << head;
  // With no body, the first blank line is the last four bytes of the reply.
  EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << head;
  // The page has no inline script or style: the policy would refuse them.
  const std::string page = Request(dir_, "GET", Url("/")).body;
  EXPECT_NE(page.find("<script src=\"/status.js\" defer></script>"), std::string::npos);
  // "<script>" with nothing inside the tag would be an inline script; the page's own script tag
  // has attributes.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("style="), std::string::npos);
  EXPECT_EQ(page.find("<style"), std::string::npos);
}

// What Chromium's DOM holds after the page's script ran, as text: the serialised DOM.
std::string BrowserDom(const TempDir& dir, const std::string& url) {
  // A fresh, empty profile for each call, so no earlier run's state affects the page.
  const std::string profile = dir / "chromium-profile";  // new and empty
  std::filesystem::remove_all(profile);
  ::mkdir(profile.c_str(), 0700);
  // timeout bounds a browser that hangs. The virtual-time budget lets the page's script fetch and
  // render before --dump-dom prints the DOM to standard output.
  return Command("timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                 "--disable-background-networking --disable-component-update --disable-sync --hide-scrollbars "
                 "--user-data-dir=" + profile + " --virtual-time-budget=2500 --dump-dom '" + url + "' 2>/dev/null")
      .second;
}

// The serialised row of a reader, from its <tr> to its </tr>.
std::string Row(const std::string& dom, const std::string& reader) {
  // No such row gives an empty string. A missing </tr> makes the length npos minus start, so the
  // row runs to the end.
  const size_t start = dom.find("<tr data-reader=\"" + reader + "\"");
  if (start == std::string::npos) return {};
  return dom.substr(start, dom.find("</tr>", start) - start);
}

TEST_F(GatewayHttp, ThePageInABrowserShowsEachReaderTheMqttLinkAndDeviceTextAsText) {
  // The skip checks this path, while the command finds chromium through PATH.
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh)";
  StartSite(true);
  WaitForSite("connected");
  const std::string dom = BrowserDom(dir_, Url());
  ASSERT_NE(dom.find("<tbody>"), std::string::npos) << dom;

  const struct {
    const char* reader;
    const char* badge;
    const char* shows;
  } kRows[] = {
      {"dock", "<span class=\"state state-up\">up</span>", "<span class=\"link\">tcp 127.0.0.1:"},
      {"door", "<span class=\"state state-down\">down</span>", "<span class=\"reason\">connection refused</span>"},
      {"yard", "<span class=\"state state-silent\">silent</span>", "<span class=\"reason\">nothing received for "},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.reader);
    const std::string row = Row(dom, r.reader);
    EXPECT_NE(row.find(r.badge), std::string::npos) << row;
    EXPECT_NE(row.find(r.shows), std::string::npos) << row;
  }
  EXPECT_NE(Row(dom, "door").find("none yet"), std::string::npos);
  EXPECT_NE(dom.find("<span class=\"state state-connected\" id=\"mqtt-state\">connected</span> <span "
                     "id=\"mqtt-broker\">127.0.0.1:" + std::to_string(broker_->Port()) + "</span>"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<p id=\"summary\" class=\"summary\">3 readers: 1 up, 1 silent, 1 down, 0 connecting</p>"),
            std::string::npos);
  // Serialisation escapes &, < and > in text nodes but not quotes or backslashes, so the name
  // appears as written.
  EXPECT_NE(dom.find("<h1><span id=\"site\">north \"A\" \\ dock</span></h1>"), std::string::npos);

  // The device's markup is a text node: serialised escaped, no element made of it.
  EXPECT_NE(Row(dom, "yard").find("<code class=\"frame\">[&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;alert(2)&lt;/script&gt;]</code>"),
            std::string::npos)
      << Row(dom, "yard");
  // Any <img here would be an element built from the device's text; the escaped &lt;img does not
  // match.
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  size_t scripts = 0;
  // Counts every "<script" opening. Only the page's own tag for /status.js should be there.
  for (size_t at = dom.find("<script"); at != std::string::npos; at = dom.find("<script", at + 1)) ++scripts;
  EXPECT_EQ(scripts, 1u) << "the page's own only";
}

TEST_F(GatewayHttp, ACrowdOfClientsIsHeldToTheBoundAndTheReadersGoOn) {
  StartSite(false);
  WaitForSite("off");
  // Connections that send nothing: each would hold a slot until the idle timeout. Past the
  // bound they wait in the kernel's queue of the listening socket, not in the gateway.
  std::vector<int> crowd;
  // Each connect succeeds even when the gateway does not accept, because the kernel completes the
  // handshake into the listening socket's queue.
  for (int i = 0; i < 60; ++i) {
    crowd.push_back(Connect(httpPort_));
    ASSERT_GE(crowd.back(), 0) << strerror(errno);
  }
  std::this_thread::sleep_for(500ms);
  // The 500 ms lets the gateway accept what it will: 32 slots held, the other 28 left queued.
  EXPECT_EQ(ConnectionsHeld(gateway_->Pid(), httpPort_), 32u);
  // One more request gets no byte within 1 s, so Exchange returns an empty string.
  EXPECT_EQ(Exchange(httpPort_, "GET /metrics HTTP/1.0\r\n\r\n", 1s), "") << "no slot for one more";
  // The loop does not wait on the server: the readers' frames go on into the status file.
  const auto frames = [&] {
    // Finds the line starting "dock " and reads its eighth word as the frame count. Example: "dock
    // w1 … w7 512 …" gives 512. A missing or shorter line gives -1.
    std::istringstream lines(ReadText(dir_ / "state/koru-gateway.status"));
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("dock ", 0) == 0) {
        std::istringstream words(l);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        return w.size() > 7 ? std::stoll(w[7]) : -1LL;
      }
    return -1LL;
  };
  const long long during = frames();
  std::this_thread::sleep_for(1500ms);
  // A count still rising proves the readers' loop goes on while every slot is taken.
  EXPECT_GT(frames(), during);
  for (int fd : crowd) ::close(fd);
  // The slots come free as the crowd leaves.
  const Json after = WaitForStatus([](const Json&) { return true; }, 5s);
  EXPECT_EQ(after["readers"][0]["state"], "up");
}

TEST_F(GatewayHttp, AReloadStartsMovesAndStopsTheServerAndATakenPortIsTriedAgain) {
  const int port = FreePort();
  // Taken by another program when the section appears.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    const int on = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(other, 4), 0);
  }
  const int broker = FreePort();  // nobody there: the link stays "connecting"
  const std::string readers = Reader("door", FreePort()) + "[MQTT]\nHOST=127.0.0.1\nPORT=" + std::to_string(broker) + "\n";
  WriteConfig(readers);
  StartGateway();
  // The gateway's start line. Without an [HTTP] section, no line mentions http.
  ASSERT_TRUE(gateway_->WaitErr("koru-gateway: koru-gateway "));
  EXPECT_EQ(gateway_->Err().find("http:"), std::string::npos) << "no [HTTP], no server";

  httpPort_ = port;
  // The reload adds the section on the taken port. Url() now points at it.
  WriteConfig(readers + "[HTTP]\nADDRESS=127.0.0.1\nPORT=" + std::to_string(port) + "\n");
  gateway_->Signal(SIGHUP);
  // The failure is logged, and the port is tried again every 5 s.
  ASSERT_TRUE(gateway_->WaitErr("http: cannot listen on " + Url() + ": address already in use; trying again every 5 s"));
  ::close(other);
  // After the port is freed, the next try binds within 5 s, and the 8 s patience covers it. The
  // config's broker port has no listener, so the link stays "connecting".
  const Json status = WaitForStatus([](const Json& s) { return s["mqtt"]["state"] == "connecting"; }, 8s);
  EXPECT_TRUE(gateway_->WaitErr("http: status page on " + Url()));
  EXPECT_EQ(status["mqtt"]["broker"], "127.0.0.1:" + std::to_string(broker));
  const auto [code, text] = Command(std::string(KORU_GATEWAY_PATH) + " --config " + config_ + " --status");
  EXPECT_NE(text.find("mqtt: connecting to 127.0.0.1:" + std::to_string(broker) + " since "), std::string::npos) << text;

  // Moved to IPv6 loopback where the machine has it: the old port closes.
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  const bool hasV6 = v6 >= 0 && ::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0;
  if (v6 >= 0) ::close(v6);
  if (hasV6) {
    const int port6 = FreePort();
    WriteConfig(readers + "[HTTP]\nADDRESS=::1\nPORT=" + std::to_string(port6) + "\n");
    gateway_->Signal(SIGHUP);
    const std::string url6 = "http://[::1]:" + std::to_string(port6) + "/";
    ASSERT_TRUE(gateway_->WaitErr("http: status page on " + url6));
    EXPECT_EQ(Request(dir_, "GET", url6 + "metrics").code, 200);
    // Code 0 means curl got no HTTP answer: the old address was closed when the server moved.
    EXPECT_EQ(Request(dir_, "GET", Url("/metrics")).code, 0) << "the old address is closed";
  }

  // The section removed: nothing listens.
  WriteConfig(readers);
  gateway_->Signal(SIGHUP);
  // " closed" is the server's log on removal, and "reloaded " follows once the whole reload is
  // done.
  ASSERT_TRUE(gateway_->WaitErr(" closed"));
  EXPECT_TRUE(gateway_->WaitErr("reloaded ", 10s));
  // Points Url() back at the first port to check that nothing answers there either.
  httpPort_ = port;
  EXPECT_EQ(Request(dir_, "GET", Url("/metrics")).code, 0);
  gateway_->Signal(SIGTERM);
  // SIGTERM should end the gateway with exit status 0 within 10 s.
  EXPECT_EQ(gateway_->Wait(10s), 0) << gateway_->Err();
}

}  // namespace
}  // namespace koru::test
