#pragma once
// Real parts for the MQTT tests: a temporary folder, a Mosquitto broker on a free loopback port
// with its own configuration, a subscriber (libmosquitto, MQTT 5), readings to publish.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "status.h"

namespace koru::test {

using namespace std::chrono_literals;

// A status as a test asserts it: its reason shown when it failed.
inline ::testing::AssertionResult Took(const Status& s) {
  return s ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << s.Reason();
}
using Json = nlohmann::json;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/koru-mqtt-XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    if (p) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A loopback port nobody listens on now.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool PortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Runs a command through the shell; its exit status.
inline int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A mosquitto process with a configuration file in its own folder; messages kept across its
// restarts (persistence) so that a subscriber's session survives them.
class Broker {
 public:
  Broker(const std::string& folder, std::string extraConfig = "allow_anonymous true\n", int port = 0)
      : folder_(folder), port_(port ? port : FreePort()), extra_(std::move(extraConfig)) {}
  ~Broker() { Stop(); }

  int Port() const { return port_; }
  const std::string& Folder() const { return folder_; }

  bool Start() {
    const std::string conf = folder_ + "/mosquitto.conf";
    // The extra lines last: listener options apply to the listener above, bridge options to
    // their connection.
    WriteText(conf, "user root\npersistence true\npersistence_location " + folder_ +
                        "/\nmax_queued_messages 1000000\nlog_dest file " + folder_ + "/mosquitto.log\nlistener " +
                        std::to_string(port_) + " 127.0.0.1\n" + extra_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 250; ++i) {
      if (PortAccepts(port_)) return true;
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a stopped broker acts on SIGTERM once continued
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string LogText() const { return ReadText(folder_ + "/mosquitto.log"); }
  // SIGSTOP: the broker keeps its sockets open and reads nothing until SIGCONT.
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

 private:
  std::string folder_;
  int port_;
  std::string extra_;
  pid_t pid_ = -1;
};

struct Received {
  std::string topic;
  std::string payload;
  bool retain = false;
  std::string correlation;
  std::chrono::steady_clock::time_point at;  // when the subscriber got it
};

// A libmosquitto client with a session that outlives broker restarts (clean start off, no
// expiry), subscribed to koru/# at QoS 1.
struct SubscriberOptions {
  std::string user, password, caFile;
  std::string filter = "koru/#";
  bool keepSession = true;  // false: a clean session that ends with the connection
};

class Subscriber {
 public:
  using Options = SubscriberOptions;
  explicit Subscriber(int port, Options o = {}) : port_(port), options_(std::move(o)) {
    mosquitto_lib_init();
    static int n = 0;
    id_ = "koru-test-sub-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
    m_ = mosquitto_new(id_.c_str(), !options_.keepSession, this);
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_reconnect_delay_set(m_, 1, 1, false);
    if (!options_.user.empty()) mosquitto_username_pw_set(m_, options_.user.c_str(), options_.password.c_str());
    if (!options_.caFile.empty()) mosquitto_tls_set(m_, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_connect_v5_callback_set(m_, [](mosquitto* m, void* obj, int rc, int, const mosquitto_property*) {
      auto* self = static_cast<Subscriber*>(obj);
      if (rc != 0) return;
      mosquitto_property* props = nullptr;
      mosquitto_subscribe_v5(m, nullptr, self->options_.filter.c_str(), 1, 0, props);
    });
    mosquitto_subscribe_v5_callback_set(m_, [](mosquitto*, void* obj, int, int, const int*, const mosquitto_property*) {
      auto* self = static_cast<Subscriber*>(obj);
      std::lock_guard lock(self->mu_);
      ++self->subscribed_;
      self->cv_.notify_all();
    });
    mosquitto_message_v5_callback_set(m_, [](mosquitto*, void* obj, const mosquitto_message* msg, const mosquitto_property* props) {
      auto* self = static_cast<Subscriber*>(obj);
      Received r{msg->topic, std::string(static_cast<const char*>(msg->payload), size_t(msg->payloadlen)), msg->retain, {},
                 std::chrono::steady_clock::now()};
      void* corr = nullptr;
      uint16_t len = 0;
      if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &corr, &len, false)) {
        r.correlation.assign(static_cast<const char*>(corr), len);
        std::free(corr);
      }
      std::lock_guard lock(self->mu_);
      self->messages_.push_back(std::move(r));
      self->cv_.notify_all();
    });
    mosquitto_property* props = nullptr;
    // The session outlives the connection, so that what comes while it is away is kept.
    if (options_.keepSession) mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 3600);
    mosquitto_connect_bind_v5(m_, "127.0.0.1", port_, 30, nullptr, props);
    mosquitto_property_free_all(&props);
    mosquitto_loop_start(m_);
  }
  ~Subscriber() {
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, false);
    mosquitto_destroy(m_);
  }
  bool WaitSubscribed(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return subscribed_ > 0; });
  }
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(messages_); });
  }
  std::vector<Received> Messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::vector<Received> On(const std::string& topic) {
    std::vector<Received> out;
    for (Received& r : Messages())
      if (r.topic == topic) out.push_back(std::move(r));
    return out;
  }
  // Publishes with an "origin" user property and correlation data when given.
  void Publish(const std::string& topic, const std::string& payload, const std::string& origin = {},
               const std::string& correlation = {}) {
    mosquitto_property* props = nullptr;
    if (!origin.empty()) mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "origin", origin.c_str());
    if (!correlation.empty())
      mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(), uint16_t(correlation.size()));
    mosquitto_publish_v5(m_, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, false, props);
    mosquitto_property_free_all(&props);
  }

 private:
  int port_;
  Options options_;
  std::string id_;
  mosquitto* m_ = nullptr;
  // Recursive: a WaitFor predicate may look at the messages through On().
  std::recursive_mutex mu_;
  std::condition_variable_any cv_;
  std::vector<Received> messages_;
  int subscribed_ = 0;
};

// The readings of every "reading" message on a reader's topic, in arrival order.
inline std::vector<Json> ReadingsOn(Subscriber& s, const std::string& topic) {
  std::vector<Json> out;
  for (const Received& r : s.On(topic)) {
    const Json arr = Json::parse(r.payload);
    for (const Json& j : arr) out.push_back(j);
  }
  return out;
}

// The sequence numbers of those readings, duplicates (redelivered after a restart) removed
// when they repeat the last seen.
inline std::vector<uint64_t> SeqsOn(Subscriber& s, const std::string& topic) {
  std::vector<uint64_t> out;
  for (const Json& j : ReadingsOn(s, topic)) out.push_back(j["seq"].get<uint64_t>());
  return out;
}

// SeqsOn for a wait's predicate, which runs at every message: each message is parsed once, when
// first seen (parsing them all each time makes a long wait quadratic, and slow enough under the
// sanitizers to hold up the subscriber's own thread). Takes the list WaitFor hands over.
class SeqTracker {
 public:
  explicit SeqTracker(std::string topic) : topic_(std::move(topic)) {}
  const std::vector<uint64_t>& Update(const std::vector<Received>& all) {
    for (; seen_ < all.size(); ++seen_)
      if (all[seen_].topic == topic_)
        for (const Json& j : Json::parse(all[seen_].payload)) seqs_.push_back(j["seq"].get<uint64_t>());
    return seqs_;
  }

 private:
  std::string topic_;
  size_t seen_ = 0;
  std::vector<uint64_t> seqs_;
};

#ifdef KORU_SCHEMA_DIR
// Writes each payload to a file and checks them all against a schema of docs/schemas: "" when
// all are valid, else what the validator said.
inline std::string SchemaFaults(const TempDir& dir, const std::string& schema, const std::vector<std::string>& payloads) {
  static int n = 0;
  std::string cmd = std::string("python3 ") + KORU_MQTT_TEST_DIR + "/validate_schema.py " + KORU_SCHEMA_DIR + "/" + schema;
  for (const std::string& p : payloads) {
    const std::string file = dir / ("payload" + std::to_string(++n) + ".json");
    WriteText(file, p);
    cmd += " " + file;
  }
  cmd += " 2>&1";
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (f && std::fgets(buf, sizeof buf, f)) out += buf;
  const int status = f ? ::pclose(f) : -1;
  if (status != 0 && out.empty()) out = "validator failed to run";
  return status == 0 ? std::string() : out;
}
#endif

}  // namespace koru::test
