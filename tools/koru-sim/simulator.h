#pragma once
// The koru-sim program: one device behind one endpoint, paced traffic, answers, log, counters.
#include <cstdint>
#include <string>

#include "options.h"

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

struct SimCounters {
  uint64_t frames = 0;       // spontaneous frames written to the link
  uint64_t answers = 0;      // answers queued
  uint64_t orders = 0;       // orders received
  uint64_t ignored = 0;      // orders and stray bytes not understood
  uint64_t dropped = 0;      // frames skipped for a peer too slow to read them, or cut off by its leaving
  uint64_t bytes = 0;        // bytes written
  uint64_t connections = 0;
};

std::string StatsLine(const SimCounters& sim, uint64_t radioTests, uint64_t acks, uint64_t commits);

// Runs the program with parsed options until a signal, --duration or a fatal error. Prints
// the endpoint on stdout. Returns the process exit code.
int RunSimulator(const SimOptions& options);

}  // namespace koru::sim
