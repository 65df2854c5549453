#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench), runs every bench_* program and prints one
# table, then the flood memory check, the whole program under a TCP flood, koru-decode against
# a mawk pass and (when picocom, tmux and Xvfb are there) the serial side by side.
#
#   bench/run.sh [--filter REGEX] [--min-time SECONDS]
#
# KORU_BENCH_BUILD overrides the build folder; KORU_BENCH_APP=ON|OFF whether the Qt application
# is built too (default: when it exists and Qt is installed, for the benchmarks that will need
# it). A new Google Benchmark program only needs koru_add_bench(bench_<name> ...) in
# bench/CMakeLists.txt; run.sh finds it by its name.
set -euo pipefail
cd "$(dirname "$0")/.."

filter="."
min_time="0.5"
while [ $# -gt 0 ]; do
  case "$1" in
    --filter) filter="$2"; shift 2 ;;
    --min-time) min_time="$2"; shift 2 ;;
    *) echo "usage: $0 [--filter REGEX] [--min-time SECONDS]" >&2; exit 2 ;;
  esac
done

build="${KORU_BENCH_BUILD:-build/bench}"
app="${KORU_BENCH_APP:-}"
if [ -z "$app" ]; then
  app=OFF
  if [ -f src/app/CMakeLists.txt ] && pkg-config --exists Qt6Widgets 2>/dev/null; then app=ON; fi
fi
jobs=$(nproc)
[ "$jobs" -gt 2 ] || jobs=2

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORU_BUILD_BENCH=ON \
  -DKORU_BUILD_TESTS=OFF -DKORU_BUILD_APP="$app" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

out="$build/results"
mkdir -p "$out"
rm -f "$out"/*.json
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  "$program" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.log" 2>&1 \
    || { cat "$out/$name.log" >&2; exit 1; }
done

python3 - "$out" <<'PY'
import glob, json, os, sys

rows = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    with open(path) as f:
        data = json.load(f)
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            rows.append((b["name"], "ERROR: " + b.get("error_message", ""), "", "", "", ""))
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        def rate(key):
            v = b.get(key)
            return "" if v is None else f"{v:,.0f}"
        mbs = b.get("bytes_per_second")
        seconds = b["cpu_time"] * unit
        shown = next(f"{seconds / scale:.3g} {name}" for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "us"), (1e-9, "ns"))
                     if seconds >= scale or name == "ns")
        rows.append((b["name"], shown,
                     "" if mbs is None else f"{mbs / 1e6:.1f}",
                     rate("frames/s"), rate("pieces/s"), rate("lines/s")))

# Rates are per CPU second, as Google Benchmark computes them.
header = ("benchmark", "CPU/iter", "MB/s", "frames/s", "pieces/s", "lines/s")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
line = lambda r: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
print(line(header))
print("  ".join("-" * w for w in widths))
for r in rows:
    print(line(r))
PY

echo
"$build"/bench/flood_memory

if [ -x "$build"/bench/spool_memory ]; then
  echo
  "$build"/bench/spool_memory
fi

if [ -x "$build"/bench/whole_program ]; then
  echo
  "$build"/bench/whole_program
fi

if [ -x "$build"/tools/koru-decode/koru-decode ] && command -v mawk >/dev/null; then
  echo
  KORU_BENCH_BUILD="$build" bench/decode_vs_mawk.sh
fi

# The serial side by side needs picocom, tmux and an X server; it installs nothing from here.
if [ "$app" = ON ] && command -v picocom >/dev/null && command -v tmux >/dev/null && command -v Xvfb >/dev/null; then
  echo
  KORU_BENCH_BUILD="$build" bench/serial_side_by_side.sh
else
  echo
  echo "serial side by side skipped: bench/serial_side_by_side.sh installs picocom and runs it"
fi
