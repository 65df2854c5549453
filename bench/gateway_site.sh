#!/usr/bin/env bash
# koru-gateway running a whole site, logs on.
#
# 1. Site: DEVICES simulated ORBX readers (default 200) at RATE frames/s each (default 50) in one
#    koru-sim, for DURATION seconds (default 300), each reader in the gateway over TCP with its
#    daily log. Prints the gateway's CPU (% of one core, over the traffic's time; goal <= 10),
#    its peak RSS (goal <= 64 MB), its worst event-loop lateness, and checks that every reader's
#    log equals koru-decode on what its device sent: every frame, in order.
# 2. Ceiling: one reader with its device at the highest rate koru-sim reaches, for
#    CEILING_SECONDS (default 5; 0 skips it): the frames/s the gateway logged and its CPU.
#
# HTTP=on serves the status page ([HTTP] on a free loopback port) and scrapes /metrics and
# /status.json once a second while the site runs, as a monitoring system and an open page would.
#
#   bench/gateway_site.sh [BUILD_DIR]      (default build/bench: a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-${KORU_BENCH_BUILD:-build/bench}}"
gateway="$build/tools/koru-gateway/koru-gateway"
sim="$build/tools/koru-sim/koru-sim"
decode="$build/tools/koru-decode/koru-decode"
devices="${DEVICES:-200}"
rate="${RATE:-50}"
seconds="${DURATION:-300}"
ceiling_seconds="${CEILING_SECONDS:-5}"
http="${HTTP:-off}"
base_port="${PORT:-23001}"
for p in "$gateway" "$sim" "$decode"; do [ -x "$p" ] || { echo "gateway_site: $p is not built" >&2; exit 1; }; done

work=$(mktemp -d /tmp/koru-gateway-bench-XXXXXX)
sim_pid="" gw_pid="" scrape_pid=""
cleanup() {
  [ -n "$scrape_pid" ] && kill "$scrape_pid" 2>/dev/null
  [ -n "$gw_pid" ] && kill "$gw_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KEEP_WORK:-}" ] && trap - EXIT

# user+system seconds of a process, and its peak RSS in kB.
cpu_seconds() { awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / tck }' "/proc/$1/stat"; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# Waits for a line on a file (at most 60 s).
wait_for() {
  for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "gateway_site: no \"$2\" in $1" >&2; cat "$1" >&2; exit 1
}

run_site() {  # name devices rate seconds port
  local name=$1 n=$2 r=$3 s=$4 port=$5
  local dir=$work/$name count
  mkdir -p "$dir/state" "$dir/sim"
  count=$(awk -v r="$r" -v s="$s" 'BEGIN { c = int(r * s); print (c > 0 ? c : 1) }')
  {
    printf '[GATEWAY]\nSITE=bench\nSTATE FOLDER=%s/state\n' "$dir"
    for i in $(seq 1 "$n"); do
      printf '[READER r%d]\nTCP=127.0.0.1:%d\nREADER MODE=ORBX\nSILENCE LIMIT=0\n' "$i" $((port + i - 1))
    done
    [ "$http" = on ] && printf '[HTTP]\nPORT=%d\n' $((port - 1))
  } >"$dir/gateway.ini"
  # The gateway first: its readers wait for their devices, which then start sending at once.
  "$gateway" --config "$dir/gateway.ini" 2>"$dir/journal.txt" &
  gw_pid=$!
  wait_for "$dir/journal.txt" "koru-gateway: koru-gateway "
  local sim_args=(--device ORBX --tcp "$port" --rate "$r" --seed 1)
  if [ "$r" = 10000000 ]; then
    :  # the ceiling: no record, which would slow the device down
  elif [ "$n" -gt 1 ]; then
    sim_args+=(--devices "$n" --log "$dir/sim" --count "$count" --duration $((s + 5)))
  else
    sim_args+=(--log "$dir/sim/ORBX-1.log" --count "$count" --duration $((s + 5)))
  fi
  "$sim" "${sim_args[@]}" >"$dir/sim.ready" 2>"$dir/sim.err" &
  sim_pid=$!
  sleep 0.5
  kill -0 "$sim_pid" 2>/dev/null || { echo "gateway_site: koru-sim did not start" >&2; cat "$dir/sim.err" >&2; exit 1; }
  # Every reader up (the first retry comes within a second).
  for _ in $(seq 600); do [ "$(grep -c ': up' "$dir/journal.txt")" -ge "$n" ] && break; sleep 0.1; done
  if [ "$http" = on ]; then
    # One scrape of each a second; each answer counted when it is whole.
    (while sleep 1; do
       curl -sf -o /dev/null "http://127.0.0.1:$((port - 1))/metrics" && echo m
       curl -sf -o /dev/null "http://127.0.0.1:$((port - 1))/status.json" && echo j
     done) >"$dir/scrapes" &
    scrape_pid=$!
  fi
  local cpu0 t0 cpu1 t1
  cpu0=$(cpu_seconds "$gw_pid")
  t0=$(date +%s.%N)
  sleep "$s"
  cpu1=$(cpu_seconds "$gw_pid")
  t1=$(date +%s.%N)
  if [ -n "$scrape_pid" ]; then
    kill "$scrape_pid"; wait "$scrape_pid" 2>/dev/null || true; scrape_pid=""
    echo "  HTTP: scraped /metrics $(grep -c m "$dir/scrapes") and /status.json $(grep -c j "$dir/scrapes") times" >&2
  fi
  if [ "$r" = 10000000 ]; then
    # At full speed the simulator may not get to its signal handler: no waiting for it.
    kill -KILL "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
  else
    # The devices send their count, then koru-sim ends: the last frames are through.
    wait "$sim_pid" 2>/dev/null || true; sim_pid=""
  fi
  sleep 1
  local hwm
  hwm=$(hwm_kb "$gw_pid")
  kill -TERM "$gw_pid"
  wait "$gw_pid" || { echo "gateway_site: the gateway did not exit 0" >&2; exit 1; }
  gw_pid=""
  local lateness frames
  lateness=$(sed -n 's/.*worst loop lateness \([0-9]*\) ms.*/\1/p' "$dir/journal.txt" | tail -1)
  frames=$(cat "$dir"/state/r*_*.csv | grep -c '^\[' || true)
  awk -v c0="$cpu0" -v c1="$cpu1" -v t0="$t0" -v t1="$t1" -v hwm="$hwm" -v late="$lateness" -v f="$frames" \
      -v n="$n" -v name="$name" 'BEGIN {
    printf "%s: %d readers, %.0f s: gateway CPU %.1f %% of one core, peak RSS %.1f MB, worst loop lateness %s ms, %d frames logged (%.0f frames/s)\n",
      name, n, t1 - t0, 100 * (c1 - c0) / (t1 - t0), hwm / 1024, late, f, f / (t1 - t0) }'
  echo "$dir"
}

# Every reader's log against koru-decode on its device's TX lines.
check_logs() {  # dir devices
  local dir=$1 n=$2 bad=0
  for i in $(seq 1 "$n"); do
    local log=$dir/sim/ORBX-$i.log
    if [ ! -s "$log" ]; then
      bad=$((bad + 1))
      echo "  r$i: no record of the device's traffic ($log)"
      continue
    fi
    python3 - "$log" >"$dir/r$i.hex" <<'PY'
import re, sys
for line in open(sys.argv[1], encoding="latin-1"):
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) == 3 and parts[1] == "TX":
        data = re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), parts[2])
        print(data.encode("latin-1").hex().upper())
PY
    "$decode" --mode ORBX --framing --raw --hex-input "$dir/r$i.hex" >"$dir/r$i.ref"
    cat "$dir"/state/r${i}_*.csv >"$dir/r$i.got"
    if ! cmp -s "$dir/r$i.ref" "$dir/r$i.got"; then
      bad=$((bad + 1))
      [ "$bad" -le 3 ] && echo "  r$i: log differs from koru-decode ($(wc -c <"$dir/r$i.got") vs $(wc -c <"$dir/r$i.ref") bytes)"
    fi
  done
  echo "  logs equal to koru-decode on every device's traffic: $((n - bad)) of $n readers"
  [ "$bad" -eq 0 ]
}

echo "koru-gateway site benchmark: $devices ORBX readers at $rate frames/s, $seconds s, logs on, HTTP $http"
site_out=$(run_site site "$devices" "$rate" "$seconds" "$base_port")
echo "$site_out" | head -n -1
site_dir=$(echo "$site_out" | tail -1)
# koru-sim names its devices ORBX-1..N; the gateway's readers are r1..rN on the same ports.
check_logs "$site_dir" "$devices" || status=1

if [ "$ceiling_seconds" -gt 0 ]; then
  echo "ceiling: one reader, its device at koru-sim's highest rate, $ceiling_seconds s"
  ceiling_out=$(run_site ceiling 1 10000000 "$ceiling_seconds" $((base_port + devices + 10)))
  echo "$ceiling_out" | head -n -1
fi
exit "${status:-0}"
