// The console model's AppendToConsole with its line wrapping and trimming, in steady state
// (the console is full, so the older half is dropped every 512 lines).
#include <benchmark/benchmark.h>

#include <string>

#include "colour.h"
#include "console.h"

namespace {

using namespace koru;

constexpr Colour kLabel = Rgb(104, 131, 139);
constexpr Colour kValue = Rgb(72, 84, 107);

// A decoded line: label and value pieces, the last one ending the line, as the decoders write.
void BM_Console_DecodedLines(benchmark::State& state) {
  ConsoleModel console;
  console.lineLimit = 162;
  const std::string frame = "[0A123456FF]";
  int64_t pieces = 0;
  for (auto _ : state) {
    console.Append(frame, kLabel, false, false);
    console.Append(" -> Nv=", kLabel, false, false);
    console.Append("10", kValue, false, false);
    console.Append("  ID=01193046 (", kLabel, false, false);
    console.Append("123456", kValue, false, false);
    console.Append("h)", kLabel, false, false);
    console.Append("  IR=255 (", kLabel, false, false);
    console.Append("FF", kValue, false, false);
    console.Append("h)", kLabel, false, true);
    pieces += 9;
  }
  state.SetItemsProcessed(pieces);
  state.counters["pieces/s"] = benchmark::Counter(double(pieces), benchmark::Counter::kIsRate);
  state.counters["lines/s"] = benchmark::Counter(double(pieces / 9), benchmark::Counter::kIsRate);
}

// Received text printed raw: pieces that never end their line, wrapped by the line limit.
void BM_Console_WrappedChunks(benchmark::State& state) {
  ConsoleModel console;
  console.lineLimit = 64;
  const std::string chunk(state.range(0), 'x');
  int64_t pieces = 0;
  for (auto _ : state) {
    console.Append(chunk, Rgb(127, 127, 127), false, false);
    ++pieces;
  }
  state.SetItemsProcessed(pieces);
  state.SetBytesProcessed(pieces * int64_t(chunk.size()));
  state.counters["pieces/s"] = benchmark::Counter(double(pieces), benchmark::Counter::kIsRate);
}

// Pieces that carry their own line breaks (help texts, tag list).
void BM_Console_MultiLinePieces(benchmark::State& state) {
  ConsoleModel console;
  const std::string piece = "- the identifier of the KVR\n- RS232 communication speed.\n";
  int64_t pieces = 0;
  for (auto _ : state) {
    console.Append(piece, Rgb(64, 64, 64), false, true);
    ++pieces;
  }
  state.SetItemsProcessed(pieces);
  state.counters["pieces/s"] = benchmark::Counter(double(pieces), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Console_DecodedLines);
BENCHMARK(BM_Console_WrappedChunks)->Arg(12)->Arg(256)->Arg(1024);
BENCHMARK(BM_Console_MultiLinePieces);

}  // namespace
