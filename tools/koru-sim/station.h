#pragma once
// One simulated device behind its endpoint: paced traffic or a replayed capture, answers to
// orders, its log and its counters. The program's loop drives every station of the process.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "capture.h"
#include "device.h"
#include "order_framer.h"
#include "poller.h"
#include "site.h"
#include "transport.h"

namespace koru::sim {

// Spreads spontaneous frames evenly: frame k of a connection is due k / rate seconds after
// its start, so a client sees its first frame at once.
class TrafficPacer {
 public:
  explicit TrafficPacer(double rate) : rate_(rate) {}
  void Restart(double now) {
    start_ = now;
    taken_ = 0;
  }
  // Frames due by `now` and not yet taken.
  uint64_t Due(double now) const;
  void Take(uint64_t frames) { taken_ += frames; }
  // Seconds from `now` until the next frame is due (0 when one is due); negative for rate 0.
  double Wait(double now) const;

 private:
  double rate_;
  double start_ = 0;
  uint64_t taken_ = 0;
};

// What a device sends on its own, in order, and when.
class TrafficSource {
 public:
  virtual ~TrafficSource() = default;
  // A new connection: the schedule starts again at `now`.
  virtual void Restart(double now) = 0;
  virtual bool Ready(double now) const = 0;
  // Seconds from `now` until the next item is due (0: one is); negative when none will be.
  virtual double Wait(double now) const = 0;
  // The next item, valid until the next call; Skip passes over it unmade.
  virtual std::string_view Take() = 0;
  virtual void Skip() = 0;
};

std::unique_ptr<TrafficSource> MakeDeviceTraffic(Device& device, double rate);
// The capture's chunks at their recorded gaps divided by `speed`.
std::unique_ptr<TrafficSource> MakeReplayTraffic(std::shared_ptr<const Capture> capture, double speed);

struct SimCounters {
  uint64_t frames = 0;       // spontaneous frames written to the link
  uint64_t answers = 0;      // answers queued
  uint64_t orders = 0;       // orders received
  uint64_t ignored = 0;      // orders and stray bytes not understood
  uint64_t dropped = 0;      // frames skipped for a peer too slow to read them, or cut off by its leaving
  uint64_t bytes = 0;        // bytes written
  uint64_t connections = 0;
  uint64_t radioTests = 0;   // of the device, see DeviceCounters
  uint64_t acks = 0;
  uint64_t commits = 0;

  SimCounters& operator+=(const SimCounters& other);
};

// "frames=... connections=..." as the stats lines print them.
std::string CounterFields(const SimCounters& counters);
// The one stats line of a single device.
std::string StatsLine(const SimCounters& counters);

class Station final : public Poller::Handler {
 public:
  // `device` answers orders and, without a capture in `spec`, makes the traffic. `log` may be
  // null; the station closes it. `clock` gives the seconds since the program started.
  Station(DeviceSpec spec, uint64_t seed, std::unique_ptr<Endpoint> endpoint, FILE* log, Poller& poller,
          double (*clock)());
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const DeviceSpec& Spec() const { return spec_; }
  // Where to reach the device: the endpoint's announcement, after the name and kind when named.
  std::string ReadyLine(bool named) const;
  // Starts watching the endpoint and writes the log's start line.
  void Start();
  // Work due by `now`: traffic, a pseudo-terminal's peer check. Then NextWake says when the
  // station wants its next turn (absolute seconds, infinity for none).
  void Turn(double now);
  double NextWake() const { return nextWake_; }
  void OnReady(uint32_t events) override;
  // Unplugs or replugs the device (see Endpoint::Cut); false with `error` when it stays cut.
  void Cut();
  bool Restore(std::string* error);
  bool IsCut() const { return endpoint_->IsCut(); }
  // Sends what waits, once more, before the program ends; writes the log's stop line.
  void Stop();
  void FlushLog();
  SimCounters Counters() const;

 private:
  void Log(const char* tag, std::string_view text);
  void Watch();
  void Connected(const std::string& who);
  void Disconnected(const std::string& why);
  void ReadPeer();
  void HandleBytes(std::string_view bytes);
  void MakeTraffic(double now);
  bool TrafficActive() const;
  bool Pending() const;
  void Flush();
  void Plan(double now);

  DeviceSpec spec_;
  uint64_t seed_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<TrafficSource> traffic_;
  std::unique_ptr<Endpoint> endpoint_;
  FILE* log_;
  bool logDirty_ = false;
  Poller& poller_;
  double (*clock_)();
  OrderFramer framer_;
  SimCounters counters_;
  uint64_t generated_ = 0;  // spontaneous frames made, for --count
  double nextWake_ = 0;
  double nextPeerCheck_ = 0;
  int watchedFd_ = -1;      // the descriptor in the poller, -1 for none
  uint32_t watchedEvents_ = 0;
  // Frames are counted as sent once the last byte of their chunk is written.
  struct Chunk {
    std::string bytes;
    uint64_t frames;
  };
  std::string inflight_;
  size_t inflightPos_ = 0;
  uint64_t inflightFrames_ = 0;
  std::string answers_;
  std::deque<Chunk> queue_;
  size_t queuedTraffic_ = 0;
};

}  // namespace koru::sim
