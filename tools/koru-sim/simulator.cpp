#include "simulator.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "device.h"
#include "device_util.h"
#include "order_framer.h"
#include "transport.h"

namespace koru::sim {

uint64_t TrafficPacer::Due(double now) const {
  if (rate_ <= 0 || now < start_) return 0;
  const double reached = std::floor((now - start_) * rate_) + 1;
  const auto total = static_cast<uint64_t>(std::min(reached, 1e18));
  return total > taken_ ? total - taken_ : 0;
}

double TrafficPacer::Wait(double now) const {
  if (rate_ <= 0) return -1;
  const double next = start_ + static_cast<double>(taken_) / rate_;
  return std::max(0.0, next - now);
}

std::string StatsLine(const SimCounters& c, uint64_t radioTests, uint64_t acks, uint64_t commits) {
  return "koru-sim stats: frames=" + std::to_string(c.frames) + " answers=" + std::to_string(c.answers) +
         " orders=" + std::to_string(c.orders) + " ignored=" + std::to_string(c.ignored) +
         " radio_tests=" + std::to_string(radioTests) + " acks=" + std::to_string(acks) +
         " commits=" + std::to_string(commits) + " dropped=" + std::to_string(c.dropped) +
         " bytes=" + std::to_string(c.bytes) + " connections=" + std::to_string(c.connections) + "\n";
}

namespace {

volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gReport = 0;

extern "C" void OnStopSignal(int) { gStop = 1; }
extern "C" void OnReportSignal(int) { gReport = 1; }

// At most this many frames are made per loop turn, so orders are read between batches.
constexpr uint64_t kMaxBatch = 4096;
// Spontaneous traffic waiting for a slow peer beyond this is dropped, never waited for.
constexpr size_t kMaxQueuedTraffic = 1 << 20;

class Runner {
 public:
  Runner(const SimOptions& options, std::unique_ptr<Device> device, std::unique_ptr<Endpoint> endpoint, FILE* log)
      : options_(options), device_(std::move(device)), endpoint_(std::move(endpoint)), log_(log),
        framer_(device_->TakesParenthesisOrders()), pacer_(options.rate),
        start_(std::chrono::steady_clock::now()) {}

  int Run(uint64_t seed, const sigset_t& waitMask) {
    Log("--", "start device=" + std::string(DeviceKindName(device_->Kind())) + " " + endpoint_->Announcement() +
                  " seed=" + std::to_string(seed));
    while (!gStop) {
      const double now = Now();
      if (options_.duration && now >= *options_.duration) break;
      if (gReport) {
        gReport = 0;
        PrintStats();
      }
      const bool moreDue = MakeTraffic(now);
      Flush();

      std::vector<pollfd> fds;
      const int peer = endpoint_->PeerFd();
      if (peer >= 0) {
        fds.push_back({peer, static_cast<short>(POLLIN | (Pending() ? POLLOUT : 0)), 0});
      } else {
        endpoint_->WatchForPeer(fds);
      }
      const timespec timeout = Timeout(now, moreDue);
      if (log_) fflush(log_);
      const int ready = ppoll(fds.data(), fds.size(), &timeout, &waitMask);
      if (ready < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "koru-sim: poll: %s\n", std::strerror(errno));
        return 1;
      }
      if (peer >= 0) {
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ReadPeer();
      } else if (auto who = endpoint_->TakePeer(fds)) {
        Connected(*who);
      }
    }
    if (endpoint_->PeerFd() >= 0) Flush();
    Log("--", "stop");
    if (log_) fflush(log_);
    if (options_.stats) PrintStats();
    return 0;
  }

 private:
  double Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  void Log(const char* tag, const std::string& text) {
    if (!log_) return;
    std::fprintf(log_, "%.3f %s %s\n", Now(), tag, text.c_str());
  }

  std::string Shown(std::string_view bytes) const {
    return device_->BinaryFrames() ? BytesToHexText(bytes) : Printable(bytes);
  }

  void PrintStats() {
    const DeviceCounters& d = device_->Counters();
    const std::string line = StatsLine(counters_, d.radioTests, d.acks, d.commits);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  bool Pending() const { return inflightPos_ < inflight_.size() || !answers_.empty() || !traffic_.empty(); }

  bool TrafficActive() const {
    return endpoint_->PeerFd() >= 0 && options_.rate > 0 && (!options_.count || generated_ < *options_.count);
  }

  // Queues the frames due by `now`; true when more are due than one batch holds.
  bool MakeTraffic(double now) {
    if (!TrafficActive()) return false;
    uint64_t due = pacer_.Due(now);
    if (options_.count) due = std::min(due, *options_.count - generated_);
    const uint64_t batch = std::min(due, kMaxBatch);
    if (batch == 0) return false;
    pacer_.Take(batch);
    if (queuedTraffic_ >= kMaxQueuedTraffic) {
      counters_.dropped += batch;
      return due > batch;
    }
    Chunk chunk{{}, batch};
    for (uint64_t i = 0; i < batch; ++i) {
      const std::string frame = device_->NextFrame();
      Log("TX", Shown(frame));
      chunk.bytes += frame;
    }
    generated_ += batch;
    queuedTraffic_ += chunk.bytes.size();
    traffic_.push_back(std::move(chunk));
    return due > batch;
  }

  timespec Timeout(double now, bool moreDue) const {
    double wait = 1.0;  // wakes now and then even when nothing is scheduled
    if (moreDue) wait = 0;
    if (TrafficActive()) wait = std::min(wait, std::max(pacer_.Wait(now), 0.0005));
    if (endpoint_->PeerFd() < 0 && endpoint_->PeerCheckIntervalMs() >= 0) {
      wait = std::min(wait, endpoint_->PeerCheckIntervalMs() / 1000.0);
    }
    if (options_.duration) wait = std::min(wait, std::max(0.0, *options_.duration - now));
    timespec ts;
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
    return ts;
  }

  void Connected(const std::string& who) {
    ++counters_.connections;
    framer_.Reset();
    pacer_.Restart(Now());
    Log("--", "open " + who);
  }

  void Disconnected(const std::string& why) {
    endpoint_->DropPeer();
    counters_.dropped += inflightFrames_;
    for (const Chunk& chunk : traffic_) counters_.dropped += chunk.frames;
    inflight_.clear();
    inflightPos_ = 0;
    inflightFrames_ = 0;
    answers_.clear();
    traffic_.clear();
    queuedTraffic_ = 0;
    framer_.Reset();
    Log("--", "close (" + why + ")");
  }

  void ReadPeer() {
    char buffer[4096];
    for (int reads = 0; reads < 16; ++reads) {
      const ssize_t n = read(endpoint_->PeerFd(), buffer, sizeof buffer);
      if (n > 0) {
        HandleBytes(std::string_view(buffer, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Disconnected(n == 0 ? "end of stream" : std::strerror(errno));
      return;
    }
    Flush();
  }

  void HandleBytes(std::string_view bytes) {
    for (const OrderFramer::Piece& piece : framer_.Feed(bytes)) {
      Log("RX", Printable(piece.text));
      if (piece.kind == OrderFramer::Piece::Kind::Stray) {
        ++counters_.ignored;
        Log("--", "ignored: bytes outside an order");
        continue;
      }
      ++counters_.orders;
      const OrderResult result = device_->HandleOrder(piece.text);
      switch (result.outcome) {
        case OrderResult::Outcome::Answered:
          ++counters_.answers;
          answers_ += result.answer;
          Log("TX", Shown(result.answer));
          Log("--", result.note);
          break;
        case OrderResult::Outcome::Accepted:
          Log("--", result.note);
          break;
        case OrderResult::Outcome::Ignored:
          ++counters_.ignored;
          Log("--", "ignored: " + result.note);
          break;
      }
    }
  }

  // Writes what the peer takes without waiting; answers go before queued traffic, between frames.
  void Flush() {
    while (endpoint_->PeerFd() >= 0) {
      if (inflightPos_ == inflight_.size()) {
        counters_.frames += inflightFrames_;
        inflightFrames_ = 0;
        inflightPos_ = 0;
        if (!answers_.empty()) {
          inflight_ = std::move(answers_);
          answers_.clear();
        } else if (!traffic_.empty()) {
          inflight_ = std::move(traffic_.front().bytes);
          inflightFrames_ = traffic_.front().frames;
          traffic_.pop_front();
          queuedTraffic_ -= inflight_.size();
        } else {
          inflight_.clear();
          return;
        }
      }
      const ssize_t n = write(endpoint_->PeerFd(), inflight_.data() + inflightPos_, inflight_.size() - inflightPos_);
      if (n > 0) {
        inflightPos_ += static_cast<size_t>(n);
        counters_.bytes += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      Disconnected(n < 0 ? std::strerror(errno) : "write failed");
      return;
    }
  }

  const SimOptions& options_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<Endpoint> endpoint_;
  FILE* log_;
  OrderFramer framer_;
  TrafficPacer pacer_;
  std::chrono::steady_clock::time_point start_;
  SimCounters counters_;
  uint64_t generated_ = 0;  // spontaneous frames made, for --count
  // Frames are counted as sent once the last byte of their chunk is written.
  struct Chunk {
    std::string bytes;
    uint64_t frames;
  };
  std::string inflight_;
  size_t inflightPos_ = 0;
  uint64_t inflightFrames_ = 0;
  std::string answers_;
  std::deque<Chunk> traffic_;
  size_t queuedTraffic_ = 0;
};

}  // namespace

int RunSimulator(const SimOptions& options) {
  FILE* log = nullptr;
  if (!options.logPath.empty()) {
    log = std::fopen(options.logPath.c_str(), "w");
    if (!log) {
      std::fprintf(stderr, "koru-sim: cannot write %s: %s\n", options.logPath.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::string error;
  std::unique_ptr<Endpoint> endpoint =
      options.pty ? OpenPtyEndpoint(options.link, &error) : OpenTcpEndpoint(options.bind, options.port, &error);
  if (!endpoint) {
    std::fprintf(stderr, "koru-sim: %s\n", error.c_str());
    if (log) std::fclose(log);
    return 1;
  }

  // The signals are blocked except while waiting, so none is lost between checks.
  struct sigaction stop{}, report{}, ignore{};
  stop.sa_handler = OnStopSignal;
  report.sa_handler = OnReportSignal;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGUSR1, &report, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGUSR1);

  const uint64_t seed = options.seed ? *options.seed
                                     : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  DeviceOptions deviceOptions;
  deviceOptions.seed = seed;
  deviceOptions.commitValue = options.commitValue;

  std::printf("%s\n", endpoint->Announcement().c_str());
  std::fflush(stdout);

  int code = 0;
  {
    Runner runner(options, MakeDevice(options.device, deviceOptions), std::move(endpoint), log);
    code = runner.Run(seed, waitMask);
  }
  if (log) std::fclose(log);
  return code;
}

}  // namespace koru::sim
