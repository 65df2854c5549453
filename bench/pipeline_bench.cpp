// Received data through the receive pipeline, the decoder of the reader mode and the console
// model, headless. Each benchmark receives about 1 MB of realistic frames per iteration in TCP
// reads of 1024 bytes; bytes/s is the rate of received bytes (before the hexadecimal display of
// Binary Mode), frames/s and pieces/s (console appends) are counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "headless.h"
#include "ids.h"
#include "tag_table.h"

namespace {

using namespace koru;

constexpr size_t kStreamBytes = 1 << 20;

// A small deterministic generator, so that every run decodes the same frames.
class Lcg {
 public:
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state_ >> 33);
  }
  // "[", n upper-case hexadecimal digits, "]".
  std::string HexFrame(int n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out(size_t(n) + 2, '[');
    for (int i = 1; i <= n; ++i) out[size_t(i)] = kDigits[Next() & 15];
    out.back() = ']';
    return out;
  }

 private:
  uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

struct Stream {
  std::string bytes;
  int64_t frames = 0;
};

template <typename MakeFrame>
Stream Build(MakeFrame make) {
  Stream s;
  Lcg rng;
  while (s.bytes.size() < kStreamBytes) {
    s.bytes += make(rng);
    ++s.frames;
  }
  return s;
}

// ORBX tag detections: level, tag identifier, reader.
Stream OrbxStream() {
  return Build([](Lcg& r) { return r.HexFrame(10); });
}

// KVR tag events: reader, tag identifier, status.
Stream KvrStream() {
  return Build([](Lcg& r) { return r.HexFrame(10); });
}

// ZOLT status frames with one tag record, as bytes: "[" body "]" shown in hexadecimal. The
// body's digits avoid 5, B and D, so that no marker appears inside it or across two bytes.
Stream ZoltStream() {
  static const char kNibbles[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 0xA, 0xC, 0xE, 0xF};
  return Build([](Lcg& r) {
    auto nibble = [&r] { return kNibbles[r.Next() % sizeof kNibbles]; };
    std::string frame = "\x5B";
    // C = 1 tag record, DDD, EE, level, 4-digit tag identifier (50 different tags).
    const uint32_t tag = r.Next() % 50;
    const char body[6] = {char(0x10 | nibble()), char(nibble() << 4 | nibble()), char(nibble() << 4 | nibble()),
                          char(nibble() << 4 | nibble()), char(0x20 | kNibbles[tag % 13]),
                          char(kNibbles[tag / 13] << 4 | 0x1)};
    frame.append(body, sizeof body);
    frame += "\x5D";
    return frame;
  });
}

// TIV sensor tag reports of 12 digits.
Stream TivStream() {
  return Build([](Lcg& r) { return r.HexFrame(12); });
}

// Frames cut by the field model [AABBBBCC].
Stream CustomStream() {
  return Build([](Lcg& r) { return r.HexFrame(8); });
}

void Run(benchmark::State& state, const Stream& stream, bench::Headless& h) {
  const uint64_t piecesBefore = h.Console().Generation();
  for (auto _ : state) {
    h.Receive(stream.bytes);
    benchmark::DoNotOptimize(h.Console().LineCount());
  }
  const double iterations = double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.bytes.size()));
  state.counters["frames/s"] = benchmark::Counter(iterations * double(stream.frames), benchmark::Counter::kIsRate);
  state.counters["pieces/s"] = benchmark::Counter(double(h.Console().Generation() - piecesBefore),
                                                  benchmark::Counter::kIsRate);
  // Everything was cut into frames: nothing waits.
  if (!h.Buffer().Empty()) state.SkipWithError("data left in the receive buffer");
}

void BM_Pipeline_Orbx(benchmark::State& state) {
  static const Stream stream = OrbxStream();
  bench::Headless h(kOrbx, false);
  Run(state, stream, h);
}

void BM_Pipeline_OrbxAnalyzeOff(benchmark::State& state) {
  static const Stream stream = OrbxStream();
  bench::Headless h(kOrbx, false, /*analyze=*/false);
  Run(state, stream, h);
}

void BM_Pipeline_Kvr(benchmark::State& state) {
  static const Stream stream = KvrStream();
  bench::Headless h(kKvr, false);
  Run(state, stream, h);
}

void BM_Pipeline_ZoltBinary(benchmark::State& state) {
  static const Stream stream = ZoltStream();
  bench::Headless h(kZolt, true);
  Run(state, stream, h);
  if (h.pipeline.Decoder().ZoltTags().Count() != 50) state.SkipWithError("the ZOLT frames did not decode");
}

void BM_Pipeline_Tiv(benchmark::State& state) {
  static const Stream stream = TivStream();
  bench::Headless h(kTiv, false);
  Run(state, stream, h);
}

void BM_Pipeline_Custom(benchmark::State& state) {
  static const Stream stream = CustomStream();
  bench::Headless h(kCustom, false, true, "[AABBBBCC]");
  if (h.pipeline.Decoder().ModelFormatError()) state.SkipWithError("the model did not parse");
  Run(state, stream, h);
}

// The same streams with the Tags panel's table as the decoders' tag-reading consumer; the
// benchmarks above run without one.
tags::Millis SteadyMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void RunWithTags(benchmark::State& state, const Stream& stream, bench::Headless& h) {
  tags::TagTable table(SteadyMillis);
  h.pipeline.SetReadings(&table);
  Run(state, stream, h);
  h.pipeline.SetReadings(nullptr);
  state.counters["tags"] = double(table.Size());
  if (table.Readings() == 0) state.SkipWithError("no tag readings");
}

void BM_Pipeline_OrbxTags(benchmark::State& state) {
  static const Stream stream = OrbxStream();
  bench::Headless h(kOrbx, false);
  RunWithTags(state, stream, h);
}

void BM_Pipeline_KvrTags(benchmark::State& state) {
  static const Stream stream = KvrStream();
  bench::Headless h(kKvr, false);
  RunWithTags(state, stream, h);
}

void BM_Pipeline_ZoltBinaryTags(benchmark::State& state) {
  static const Stream stream = ZoltStream();
  bench::Headless h(kZolt, true);
  RunWithTags(state, stream, h);
}

void BM_Pipeline_TivTags(benchmark::State& state) {
  static const Stream stream = TivStream();
  bench::Headless h(kTiv, false);
  RunWithTags(state, stream, h);
}

// The table alone under a flood of new identifiers: it stays at its capacity.
void BM_TagTable_NewTags(benchmark::State& state) {
  tags::Millis now = 0;
  tags::TagTable table([&now] { return now; });
  Lcg rng;
  std::vector<std::string> ids;
  for (int i = 0; i < 4096; ++i) ids.push_back(rng.HexFrame(6).substr(1, 6));
  TagReading r;
  r.kind = TagKind::kOrbx;
  r.level = 40;
  r.timeOfDay = "12:00:00";
  size_t i = 0;
  for (auto _ : state) {
    r.id = ids[i++ & 4095];
    table.Add(r, now);
    now += 1;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["tags"] = double(table.Size());
}

BENCHMARK(BM_Pipeline_Orbx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_OrbxAnalyzeOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_Kvr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_ZoltBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_Tiv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_Custom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_OrbxTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_KvrTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_ZoltBinaryTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_TivTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagTable_NewTags);

}  // namespace
