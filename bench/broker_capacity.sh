#!/usr/bin/env bash
# What one Mosquitto moves on this machine: QoS 1 messages of a gateway's reading size from
# PUBLISHERS publishers to one subscriber (Debian's mosquitto_pub and mosquitto_sub, which share
# the machine's cores with the broker). Sizes: 1.25 KB (5 readings: BATCH MS=100) and 12.5 KB
# (50 readings: BATCH MS=1000). Prints messages/s, MB/s and the broker's CPU.
#
#   flock /tmp/koru-bench.lock bench/broker_capacity.sh      COUNT=200000 PUBLISHERS=2 (defaults)
set -euo pipefail
count="${COUNT:-200000}"
publishers="${PUBLISHERS:-2}"
work=$(mktemp -d /tmp/koru-broker-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'listener %d 127.0.0.1\nallow_anonymous true\nmax_queued_messages 10000000\nmax_inflight_messages 100\n' "$port" > "$work/m.conf"
mosquitto -c "$work/m.conf" >"$work/m.log" 2>&1 & broker=$!; pids+=("$broker")
until python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; do sleep 0.1; done
cpu_s() { awk '{print ($14+$15)/'"$(getconf CLK_TCK)"'}' "/proc/$1/stat"; }

for size in 1250 12500; do
  n=$(( size > 5000 ? count / 10 : count ))
  per=$(( n / publishers ))
  line=$(head -c "$size" /dev/zero | tr '\0' 'x')
  mosquitto_sub -p "$port" -q 1 -C $(( per * publishers )) -t 'koru/#' > /dev/null & sub=$!
  sleep 0.5
  b0=$(cpu_s "$broker"); t0=$(date +%s.%N)
  pubs=()
  for ((i = 0; i < publishers; ++i)); do
    mosquitto_pub -p "$port" -q 1 -M 100 -l -t "koru/s$i/r/reading" < <(yes "$line" | head -n "$per") & pubs+=($!)
  done
  wait "$sub"
  t1=$(date +%s.%N); b1=$(cpu_s "$broker")
  wait "${pubs[@]}"
  awk -v n=$(( per * publishers )) -v s="$size" -v t0="$t0" -v t1="$t1" -v b0="$b0" -v b1="$b1" 'BEGIN {
    t = t1 - t0
    printf "%6d B messages: %.0f messages/s, %.1f MB/s, broker %.0f %% of one core\n", s, n / t, n * s / t / 1e6, 100 * (b1 - b0) / t }'
done
