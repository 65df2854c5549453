/*
 * Drives one simulated device over one endpoint. It takes a peer, paces spontaneous traffic from
 * the device or from a recorded capture, passes received bytes through the order framer to the
 * device, and writes without blocking. Output moves through three stages: the answers_ string, the
 * queue_ of traffic chunks, and inflight_, the bytes being written now. Flush picks the next block
 * only when inflight_ is finished, and answers go before queued traffic. The main loop calls Turn
 * once NextWake has passed, the poller calls OnReady on descriptor events, and both end by
 * recomputing the wake time. Watch keeps the poller registration in step with the endpoint and
 * asks for EPOLLOUT only while output is pending.
 */
#include "station.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace koru::sim {

uint64_t TrafficPacer::Due(double now) const {
  // Frame k (counting from 0) falls due at start + k / rate. For example, at rate 10 with start 0,
  // now 0.25 gives 3 reached (0, 0.1 and 0.2). With 1 taken, 2 are due. The cap at 1e18 keeps the
  // conversion to an integer in range.
  if (rate_ <= 0 || now < start_) return 0;
  const double reached = std::floor((now - start_) * rate_) + 1;
  const auto total = static_cast<uint64_t>(std::min(reached, 1e18));
  return total > taken_ ? total - taken_ : 0;
}

double TrafficPacer::Wait(double now) const {
  // -1 means no frame will ever be due. Otherwise this is the time until frame number taken_, or 0
  // when it is already late.
  if (rate_ <= 0) return -1;
  const double next = start_ + static_cast<double>(taken_) / rate_;
  return std::max(0.0, next - now);
}

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
// At most this many frames are made per turn, so orders and other devices get their turn.
constexpr uint64_t kMaxBatch = 4096;
// Spontaneous traffic waiting for a slow peer beyond this is dropped, never waited for.
constexpr size_t kMaxQueuedTraffic = 1 << 20;

class DeviceTraffic final : public TrafficSource {
 public:
  // frame_ holds the latest frame, so the view returned by Take stays valid until the next Take.
  DeviceTraffic(Device& device, double rate) : device_(device), pacer_(rate) {}
  void Restart(double now) override { pacer_.Restart(now); }
  bool Ready(double now) const override { return pacer_.Due(now) > 0; }
  double Wait(double now) const override { return pacer_.Wait(now); }
  std::string_view Take() override {
    frame_ = device_.NextFrame();
    pacer_.Take(1);
    return frame_;
  }
  void Skip() override { pacer_.Take(1); }

 private:
  Device& device_;
  TrafficPacer pacer_;
  std::string frame_;
};

class ReplayTraffic final : public TrafficSource {
 public:
  ReplayTraffic(std::shared_ptr<const Capture> capture, double speed) : capture_(std::move(capture)), speed_(speed) {}
  // Rewinding to the first chunk means each new connection hears the capture from its start.
  void Restart(double now) override {
    start_ = now;
    next_ = 0;
  }
  bool Ready(double now) const override { return next_ < capture_->chunks.size() && DueAt() <= now; }
  double Wait(double now) const override {
    if (next_ >= capture_->chunks.size()) return -1;
    return std::max(0.0, DueAt() - now);
  }
  std::string_view Take() override { return capture_->ChunkBytes(next_++); }
  void Skip() override { ++next_; }

 private:
  // Recorded times are divided by the speed. For example, a chunk at 2.0 s with speed 4 goes out
  // 0.5 s after the restart.
  double DueAt() const { return start_ + capture_->chunks[next_].at / speed_; }

  std::shared_ptr<const Capture> capture_;
  double speed_;
  double start_ = 0;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<TrafficSource> MakeDeviceTraffic(Device& device, double rate) {
  return std::make_unique<DeviceTraffic>(device, rate);
}

std::unique_ptr<TrafficSource> MakeReplayTraffic(std::shared_ptr<const Capture> capture, double speed) {
  return std::make_unique<ReplayTraffic>(std::move(capture), speed);
}

SimCounters& SimCounters::operator+=(const SimCounters& o) {
  frames += o.frames;
  answers += o.answers;
  orders += o.orders;
  ignored += o.ignored;
  dropped += o.dropped;
  bytes += o.bytes;
  connections += o.connections;
  radioTests += o.radioTests;
  acks += o.acks;
  commits += o.commits;
  return *this;
}

std::string CounterFields(const SimCounters& c) {
  return "frames=" + std::to_string(c.frames) + " answers=" + std::to_string(c.answers) +
         " orders=" + std::to_string(c.orders) + " ignored=" + std::to_string(c.ignored) +
         " radio_tests=" + std::to_string(c.radioTests) + " acks=" + std::to_string(c.acks) +
         " commits=" + std::to_string(c.commits) + " dropped=" + std::to_string(c.dropped) +
         " bytes=" + std::to_string(c.bytes) + " connections=" + std::to_string(c.connections);
}

std::string StatsLine(const SimCounters& counters) { return "koru-sim stats: " + CounterFields(counters) + "\n"; }

// The initialisers read spec_, the moved-in copy, not the moved-from parameter. They also need
// device_ to exist before traffic_ and framer_ are built from it.
Station::Station(DeviceSpec spec, uint64_t seed, std::unique_ptr<Endpoint> endpoint, FILE* log, Poller& poller,
                 double (*clock)())
    : spec_(std::move(spec)), seed_(seed),
      device_(MakeDevice(spec_.kind, DeviceOptions{seed, spec_.commitValue})),
      traffic_(spec_.replay ? MakeReplayTraffic(spec_.replay, spec_.speed) : MakeDeviceTraffic(*device_, spec_.rate)),
      endpoint_(std::move(endpoint)), log_(log), poller_(poller), clock_(clock),
      framer_(device_->TakesParenthesisOrders()) {}

Station::~Station() {
  // The descriptor is forgotten while the endpoint, a member destroyed only after this body, still
  // holds it.
  if (watchedFd_ >= 0) poller_.Forget(watchedFd_);
  if (log_) std::fclose(log_);
}

std::string Station::ReadyLine(bool named) const {
  const std::string where = endpoint_->Announcement();
  return named ? spec_.name + " " + std::string(DeviceKindName(spec_.kind)) + " " + where : where;
}

void Station::Start() {
  std::string start = "start device=" + std::string(DeviceKindName(spec_.kind));
  if (!spec_.name.empty()) start += " name=" + spec_.name;
  start += " " + endpoint_->Announcement();
  // A replay logs no seed, because the capture fixes its bytes.
  start += spec_.replay ? " replay" : " seed=" + std::to_string(seed_);
  Log("--", start);
  Watch();
}

void Station::Log(const char* tag, std::string_view text) {
  if (!log_) return;
  std::fprintf(log_, "%.3f %s %.*s\n", clock_(), tag, static_cast<int>(text.size()), text.data());
  // The flag lets FlushLog flush at most once per loop pass, whatever the number of lines written.
  logDirty_ = true;
}

void Station::FlushLog() {
  if (!logDirty_) return;
  std::fflush(log_);
  logDirty_ = false;
}

SimCounters Station::Counters() const {
  SimCounters c = counters_;
  // The device's own counters are merged into the station's copy each time they are read.
  const DeviceCounters& d = device_->Counters();
  c.radioTests = d.radioTests;
  c.acks = d.acks;
  c.commits = d.commits;
  return c;
}

// True while any of the three output stages holds bytes, which decides whether Watch asks for
// EPOLLOUT.
bool Station::Pending() const { return inflightPos_ < inflight_.size() || !answers_.empty() || !queue_.empty(); }

bool Station::TrafficActive() const {
  // With a count of 0, no traffic is ever made.
  return endpoint_->PeerFd() >= 0 && (!spec_.count || generated_ < *spec_.count);
}

// Keeps the poller in step with the endpoint. Every descriptor is forgotten here before the
// endpoint closes it, so a number the kernel hands out again never meets a stale entry.
void Station::Watch() {
  const int peer = endpoint_->PeerFd();
  // With a peer connected its descriptor is watched, otherwise the arrival descriptor, and -1
  // means nothing is watched.
  const int fd = peer >= 0 ? peer : endpoint_->ArrivalFd();
  const uint32_t events = EPOLLIN | (peer >= 0 && Pending() ? EPOLLOUT : 0u);
  // An unchanged registration makes no poller call.
  if (fd == watchedFd_ && events == watchedEvents_) return;
  if (fd != watchedFd_ && watchedFd_ >= 0) poller_.Forget(watchedFd_);
  if (fd >= 0) poller_.Watch(fd, events, this, fd == watchedFd_);
  watchedFd_ = fd;
  watchedEvents_ = events;
}

void Station::Plan(double now) {
  double wake = kNever;
  if (TrafficActive()) {
    const double wait = traffic_->Wait(now);
    if (wait >= 0) wake = now + wait;
  }
  // An endpoint with neither a peer nor an arrival descriptor, but with an interval of 0 or more,
  // has to be polled by time, so the next peer check caps the wake time.
  if (endpoint_->PeerFd() < 0 && endpoint_->ArrivalFd() < 0 && endpoint_->PeerCheckIntervalMs() >= 0) {
    wake = std::min(wake, nextPeerCheck_);
  }
  nextWake_ = wake;
}

void Station::Turn(double now) {
  if (endpoint_->PeerFd() < 0 && endpoint_->ArrivalFd() < 0 && endpoint_->PeerCheckIntervalMs() >= 0 &&
      now >= nextPeerCheck_) {
    // A failed attempt is retried after the endpoint's interval, converted here from milliseconds.
    if (auto who = endpoint_->TakePeer()) {
      Connected(*who);
    } else {
      nextPeerCheck_ = now + endpoint_->PeerCheckIntervalMs() / 1000.0;
    }
  }
  MakeTraffic(now);
  Flush();
  Plan(now);
}

void Station::OnReady(uint32_t events) {
  if (endpoint_->PeerFd() >= 0) {
    // Input, hangup and error events all go to ReadPeer, which also notices the end of the stream.
    // A writable-only event just continues the flush.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      ReadPeer();
    } else if (events & EPOLLOUT) {
      Flush();
    }
  } else if (auto who = endpoint_->TakePeer()) {
    Connected(*who);
  }
  Plan(clock_());
}

void Station::Cut() {
  if (endpoint_->IsCut()) return;
  // Disconnecting first counts the unsent traffic as dropped. The descriptor is forgotten before
  // the endpoint closes it.
  if (endpoint_->PeerFd() >= 0) Disconnected("cut");
  if (watchedFd_ >= 0) poller_.Forget(watchedFd_);
  watchedFd_ = -1;
  endpoint_->Cut();
  Log("--", "cut");
  // A wake time of infinity keeps the main loop from turning a cut station.
  nextWake_ = kNever;
}

bool Station::Restore(std::string* error) {
  if (!endpoint_->IsCut()) return true;
  if (!endpoint_->Restore(error)) return false;
  Log("--", "restored " + endpoint_->Announcement());
  // Both times are set to 0, so the next loop pass turns the station and checks for a peer at
  // once.
  nextPeerCheck_ = 0;
  nextWake_ = 0;
  Watch();
  return true;
}

void Station::Stop() {
  // One last non-blocking flush: whatever the peer does not take now stays unsent.
  if (endpoint_->PeerFd() >= 0) Flush();
  Log("--", "stop");
  FlushLog();
}

void Station::Connected(const std::string& who) {
  ++counters_.connections;
  // The framer reset discards any partial order from an earlier peer. Restarting pacing counts
  // traffic from the moment of connection.
  framer_.Reset();
  traffic_->Restart(clock_());
  Log("--", "open " + who);
  Watch();
}

void Station::Disconnected(const std::string& why) {
  if (watchedFd_ >= 0) poller_.Forget(watchedFd_);
  watchedFd_ = -1;
  endpoint_->DropPeer();
  // Frames in flight count as dropped even when partly written. Pending answers are discarded
  // without being counted.
  counters_.dropped += inflightFrames_;
  for (const Chunk& chunk : queue_) counters_.dropped += chunk.frames;
  inflight_.clear();
  inflightPos_ = 0;
  inflightFrames_ = 0;
  answers_.clear();
  queue_.clear();
  queuedTraffic_ = 0;
  framer_.Reset();
  Log("--", "close (" + why + ")");
  // A check time of 0 lets a polled endpoint look for its next peer on the next turn.
  nextPeerCheck_ = 0;
  Watch();
}

void Station::ReadPeer() {
  char buffer[4096];
  // At most 16 reads of 4 KiB per event, so one busy peer cannot hold the loop.
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t n = read(endpoint_->PeerFd(), buffer, sizeof buffer);
    if (n > 0) {
      HandleBytes(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // A read of 0 bytes means the peer closed the stream.
    Disconnected(n == 0 ? "end of stream" : std::strerror(errno));
    return;
  }
  // Answers produced by the orders just read are written at once.
  Flush();
}

void Station::HandleBytes(std::string_view bytes) {
  for (const OrderFramer::Piece& piece : framer_.Feed(bytes)) {
    if (log_) Log("RX", EscapeLogText(piece.text));
    if (piece.kind == OrderFramer::Piece::Kind::Stray) {
      ++counters_.ignored;
      Log("--", "ignored: bytes outside an order");
      continue;
    }
    ++counters_.orders;
    // A replay station still counts each order, then ignores it.
    if (spec_.replay) {
      ++counters_.ignored;
      Log("--", "ignored: a replay sends what it recorded and answers nothing");
      continue;
    }
    const OrderResult result = device_->HandleOrder(piece.text);
    switch (result.outcome) {
      case OrderResult::Outcome::Answered:
        ++counters_.answers;
        // Answers from several orders are joined and later written as one block.
        answers_ += result.answer;
        if (log_) Log("TX", EscapeLogText(result.answer));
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

void Station::MakeTraffic(double now) {
  if (!TrafficActive()) return;
  uint64_t limit = kMaxBatch;
  // For example, with a count of 10000 and 9000 generated, the batch is capped at 1000.
  if (spec_.count) limit = std::min(limit, *spec_.count - generated_);
  // Above 1 MiB of queued bytes, due frames are skipped so the pacer keeps time. They count as
  // dropped but not toward generated_, so a count is still met with frames actually made.
  if (queuedTraffic_ >= kMaxQueuedTraffic) {
    uint64_t skipped = 0;
    for (; skipped < limit && traffic_->Ready(now); ++skipped) traffic_->Skip();
    counters_.dropped += skipped;
    return;
  }
  // All frames made in one turn form a single chunk, which keeps the count of frames it carries.
  Chunk chunk{{}, 0};
  for (; chunk.frames < limit && traffic_->Ready(now); ++chunk.frames) {
    const std::string_view frame = traffic_->Take();
    if (log_) Log("TX", EscapeLogText(frame));
    chunk.bytes += frame;
  }
  if (chunk.frames == 0) return;
  generated_ += chunk.frames;
  queuedTraffic_ += chunk.bytes.size();
  queue_.push_back(std::move(chunk));
}

// Writes what the peer takes without waiting; answers go before queued traffic, between frames.
void Station::Flush() {
  while (endpoint_->PeerFd() >= 0) {
    // Frames are counted as sent only when their whole chunk is written. Answers start only at
    // this boundary, so they never split a frame.
    if (inflightPos_ == inflight_.size()) {
      counters_.frames += inflightFrames_;
      inflightFrames_ = 0;
      inflightPos_ = 0;
      if (!answers_.empty()) {
        inflight_ = std::move(answers_);
        answers_.clear();
      } else if (!queue_.empty()) {
        inflight_ = std::move(queue_.front().bytes);
        inflightFrames_ = queue_.front().frames;
        queue_.pop_front();
        // queuedTraffic_ tracks only bytes still in queue_, not those in flight.
        queuedTraffic_ -= inflight_.size();
      } else {
        inflight_.clear();
        break;
      }
    }
    const ssize_t n = write(endpoint_->PeerFd(), inflight_.data() + inflightPos_, inflight_.size() - inflightPos_);
    if (n > 0) {
      inflightPos_ += static_cast<size_t>(n);
      counters_.bytes += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The peer is full. Watch below then asks for EPOLLOUT because output is still pending.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Disconnected(n < 0 ? std::strerror(errno) : "write failed");
    return;
  }
  // Registers for writability when output is left and drops that interest once everything is
  // written.
  Watch();
}

}  // namespace koru::sim
