#!/usr/bin/env bash
# koru-decode against a trivial shell pass over the same capture: 100 MB of ORBX tag frame
# lines ("[LLIIIIFFRR]", level, identifier and reader counting), decoded with
# `--mode ORBX --framing` to /dev/null, and `mawk '{ print }'` over the same file. Runs alternate
# (RUNS times each, default 8) so that a loaded machine slows both alike; prints the median wall
# times, the throughput and their ratio (goal: koru-decode within 2x of the mawk pass).
#
#   bench/decode_vs_mawk.sh [KORU_DECODE]     (default build/bench/tools/koru-decode/koru-decode)
set -euo pipefail
cd "$(dirname "$0")/.."
decode="${1:-${KORU_BENCH_BUILD:-build/bench}/tools/koru-decode/koru-decode}"
runs="${RUNS:-8}"
[ -x "$decode" ] || { echo "decode_vs_mawk: $decode is not built" >&2; exit 1; }
command -v mawk >/dev/null || { echo "decode_vs_mawk: mawk is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/koru-decode-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
capture="$work/orbx.txt"
python3 - "$capture" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    size, i, lines = 0, 0, []
    while size < 100_000_000:
        line = "[%02X%04XFF%02X]\n" % (i % 97, i & 0xFFFF, i % 13)
        lines.append(line)
        size += len(line)
        i += 1
        if len(lines) == 100_000:
            out.write("".join(lines))
            lines = []
    out.write("".join(lines))
PY

wall() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t0 $t1" | awk '{ printf "%.3f\n", $2 - $1 }'; }
koru=() awk_=()
for _ in $(seq "$runs"); do
  koru+=("$(wall "$decode" --mode ORBX --framing "$capture")")
  awk_+=("$(wall mawk '{ print }' "$capture")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
k=$(median "${koru[@]}")
m=$(median "${awk_[@]}")
echo "koru-decode against a mawk pass: 100 MB of ORBX frame lines, median of $runs alternating runs"
awk -v k="$k" -v m="$m" 'BEGIN {
  printf "  koru-decode --mode ORBX --framing  %6.3f s  %6.1f MB/s\n", k, 100 / k
  printf "  mawk { print }                     %6.3f s  %6.1f MB/s\n", m, 100 / m
  printf "  ratio %.2fx (goal: within 2x)\n", k / m
}'
