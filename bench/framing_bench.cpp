// Framing under a hostile device: a start delimiter in every byte ("[[[[…", or the bytes 0x5B
// shown as "5B5B…" in Binary Mode) against ordinary ORBX frames, through the TCP path (reads of
// 1024 bytes into the receive pipeline) and the serial path (the listener's frame cutter, then
// the pipeline). Framing and Analyze ORBX on. bytes/s is the rate of received bytes; the
// hostile cases must stay within 10× of the ordinary ones, whatever the length of the flood.
#include <benchmark/benchmark.h>

#include <string>

#include "headless.h"
#ifdef KORU_BENCH_HAVE_LINK
#include "frame_cutter.h"
#endif

namespace {

using namespace koru;

constexpr size_t kStreamBytes = 4 << 20;

std::string OrdinaryStream() {
  std::string s;
  uint32_t x = 0x12345678;
  static const char kDigits[] = "0123456789ABCDEF";
  while (s.size() < kStreamBytes) {
    s += '[';
    for (int i = 0; i < 10; ++i) {
      x = x * 1103515245u + 12345u;
      s += kDigits[(x >> 16) & 15];
    }
    s += ']';
  }
  return s;
}

const std::string& Stream(bool hostile, bool binary) {
  static const std::string ordinary = OrdinaryStream();
  static const std::string starts(kStreamBytes, binary ? '\x5B' : '[');
  static const std::string hexStarts(kStreamBytes, '\x5B');
  if (!hostile) return ordinary;
  return binary ? hexStarts : starts;
}

void Tcp(benchmark::State& state, bool hostile, bool binary) {
  const std::string& data = Stream(hostile, binary);
  bench::Headless h(kOrbx, binary);
  for (auto _ : state) h.Receive(data);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["buffer KiB"] = double(h.Buffer().Size()) / 1024;
}

void BM_Framing_Tcp_Ordinary(benchmark::State& state) { Tcp(state, false, false); }
void BM_Framing_Tcp_StartInEveryByte(benchmark::State& state) { Tcp(state, true, false); }
void BM_Framing_TcpBinary_StartInEveryByte(benchmark::State& state) { Tcp(state, true, true); }
BENCHMARK(BM_Framing_Tcp_Ordinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Framing_Tcp_StartInEveryByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Framing_TcpBinary_StartInEveryByte)->Unit(benchmark::kMillisecond);

#ifdef KORU_BENCH_HAVE_LINK
void Serial(benchmark::State& state, bool hostile) {
  const std::string& data = Stream(hostile, false);
  bench::Headless h(kOrbx, false);
  h.listener.frameMode = 1;
  FrameCutter cutter(h.listener,
                     [&h](std::string bytes) { h.ReceiveRecord(bytes); });
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += 4096) {
      cutter.Feed(std::string_view(data).substr(at, 4096));
      cutter.EndOfRead();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Framing_Serial_Ordinary(benchmark::State& state) { Serial(state, false); }
void BM_Framing_Serial_StartInEveryByte(benchmark::State& state) { Serial(state, true); }
BENCHMARK(BM_Framing_Serial_Ordinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Framing_Serial_StartInEveryByte)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
