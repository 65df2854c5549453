// The status page's documents for a site of 200 readers: what one scrape of /status.json or
// /metrics costs the HTTP thread (rendered once per snapshot), and what gathering the facts into
// a snapshot costs (the loop, once a second, without the gateway: a copy of as many rows).
#include <benchmark/benchmark.h>

#include <memory>

#include "site_status.h"

namespace {

using namespace koru::gateway;

SiteStatus Site(int readers) {
  SiteStatus s;
  s.site = "north-warehouse";
  s.version = "3.0.0";
  s.startedMs = 1'700'000'000'000;
  s.atMs = s.startedMs + 3'600'000;
  s.mqtt.state = "connected";
  s.mqtt.sinceMs = s.startedMs;
  s.mqtt.broker = "broker.site.lan:1883";
  for (int i = 0; i < readers; ++i) {
    ReaderFacts& r = s.readers.emplace_back();
    r.name = "dock-" + std::to_string(i + 1);
    r.link = "tcp 10.0.3." + std::to_string(i % 250) + ":10001";
    r.state = i % 50 == 7 ? "down" : "up";
    r.reason = r.state == "down" ? "connection refused" : "";
    r.sinceMs = s.startedMs + i * 1000;
    r.framesPerS = 50.0;
    r.readingsPerS = 45.2;
    r.lastFrameMs = s.atMs - i;
    r.lastFrameText = "[35E07F01]";
    r.frames = 180'000 + i;
    r.readings = 162'000 + i;
    r.bytes = 1'800'000 + i;
    r.reconnects = i % 3;
    r.logState = "writing";
  }
  return s;
}

void BM_StatusJson(benchmark::State& state) {
  const SiteStatus s = Site(int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = StatusJson(s);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_StatusJson)->Arg(200);

void BM_StatusMetrics(benchmark::State& state) {
  const SiteStatus s = Site(int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = StatusMetrics(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_StatusMetrics)->Arg(200);

void BM_SnapshotOfFacts(benchmark::State& state) {
  const SiteStatus s = Site(int(state.range(0)));
  for (auto _ : state) {
    auto snapshot = std::make_shared<const StatusSnapshot>(SiteStatus(s));
    benchmark::DoNotOptimize(snapshot.get());
  }
}
BENCHMARK(BM_SnapshotOfFacts)->Arg(200);

}  // namespace
