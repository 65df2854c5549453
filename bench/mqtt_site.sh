#!/usr/bin/env bash
# koru-gateway publishing a site to a local Mosquitto, beside the do-it-yourself bridge that
# integrators write (Python, paho-mqtt: cut frames at the brackets, publish each raw frame).
#
# Two koru-sim processes play the same site twice (DEVICES ORBX readers at RATE frames/s, the
# same seed): one is read by koru-gateway (decoding, logs on, MQTT QoS 1 with its spool), the
# other by the Python bridge (QoS 1). One Python subscriber counts both and, for the gateway's
# readings, the latency from the frame's read time in the payload to its arrival.
# Prints: readings delivered per second, latency p50/p99, CPU seconds and % of one core of the
# gateway, the bridge and the broker, the gateway's peak RSS, and readings per CPU second.
#
#   flock /tmp/koru-bench.lock bench/mqtt_site.sh [BUILD]    (default build/rel)
#   DEVICES=200 RATE=50 DURATION=300 (the full size; defaults 20, 50, 30)
#   HTTP=on: the gateway also serves its status page, scraped (/metrics, /status.json) once a second
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/rel}"
gateway="$build/tools/koru-gateway/koru-gateway"
sim="$build/tools/koru-sim/koru-sim"
devices="${DEVICES:-20}"
rate="${RATE:-50}"
seconds="${DURATION:-30}"
http="${HTTP:-off}"
py=/usr/bin/python3  # Debian's, with python3-paho-mqtt
for f in "$gateway" "$sim"; do [ -x "$f" ] || { echo "mqtt_site: $f is not built" >&2; exit 1; }; done
$py -c 'import paho.mqtt.client' || { echo "mqtt_site: python3-paho-mqtt missing (scripts/setup.sh)" >&2; exit 1; }

work=$(mktemp -d /tmp/koru-mqtt-bench-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT

free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
cpu_s() { awk '{print ($14+$15)/'"$(getconf CLK_TCK)"'}' "/proc/$1/stat"; }

broker_port=$(free_port)
cat > "$work/mosquitto.conf" <<EOF
listener $broker_port 127.0.0.1
allow_anonymous true
max_queued_messages 1000000
max_inflight_messages 100
EOF
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
broker=$!; pids+=("$broker")

# Two sites on separate port ranges, same traffic.
base_gw=$(( 20000 + RANDOM % 10000 )); base_diy=$(( base_gw + devices + 10 ))
"$sim" --device ORBX --devices "$devices" --tcp "$base_gw" --rate "$rate" --seed 1 >"$work/sim1.out" 2>&1 &
pids+=($!)
"$sim" --device ORBX --devices "$devices" --tcp "$base_diy" --rate "$rate" --seed 1 >"$work/sim2.out" 2>&1 &
pids+=($!)
sleep 1

{
  printf '[GATEWAY]\nSITE=bench\nSTATE FOLDER=%s/state\n' "$work"
  for i in $(seq 0 $((devices - 1))); do
    printf '[READER r%d]\nTCP=127.0.0.1:%d\nREADER MODE=ORBX\n' "$i" $((base_gw + i))
  done
  printf '[MQTT]\nHOST=127.0.0.1\nPORT=%d\n' "$broker_port"
  if [ "$http" = on ]; then http_port=$(free_port); printf '[HTTP]\nPORT=%d\n' "$http_port"; fi
} > "$work/gateway.ini"

# The subscribers, one per stream so that neither waits behind the other: the gateway's counts
# its readings and their latency (read time in the payload to arrival); the bridge's counts.
cat > "$work/sub.py" <<'PY'
import json, sys, time, datetime
import paho.mqtt.client as mqtt
port, seconds, out, which = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
n = 0
lat = []
def on_connect(c, u, f, rc):
    c.subscribe("koru/bench/+/reading" if which == "gw" else "diy/#", 1)
def on_message(c, u, m):
    global n
    if which != "gw":
        n += 1
        return
    now = time.time()
    for r in json.loads(m.payload):
        n += 1
        lat.append(now - datetime.datetime.fromisoformat(r["time"].replace("Z", "+00:00")).timestamp())
c = mqtt.Client(client_id="bench-sub-" + which)
c.on_connect = on_connect
c.on_message = on_message
c.connect("127.0.0.1", port)
c.loop_start()
time.sleep(1.5)  # subscribed before the clock starts
n0 = n
open(out + ".started", "w").close()
p0 = time.process_time()
time.sleep(seconds)
n1 = n
p1 = time.process_time()
c.loop_stop()
l = sorted(lat[len(lat) // 10:]) or [0]  # the first tenth is warm-up
with open(out, "w") as f:
    f.write(f"{n1-n0} {l[len(l)//2]*1000:.1f} {l[min(len(l)-1, int(len(l)*0.99))]*1000:.1f} {100*(p1-p0)/seconds:.0f}\n")
PY

# The do-it-yourself bridge.
cat > "$work/diy.py" <<'PY'
import selectors, socket, sys
import paho.mqtt.client as mqtt
port, base, n = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
c = mqtt.Client(client_id="diy-bridge")
c.max_queued_messages_set(0)
c.connect("127.0.0.1", port)
c.loop_start()
sel = selectors.DefaultSelector()
bufs = {}
for i in range(n):
    s = socket.create_connection(("127.0.0.1", base + i))
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ, i)
    bufs[i] = b""
while True:
    for key, _ in sel.select():
        i = key.data
        data = key.fileobj.recv(65536)
        if not data:
            sel.unregister(key.fileobj)
            continue
        b = bufs[i] + data
        while True:
            start = b.find(b"[")
            end = b.find(b"]", start + 1) if start >= 0 else -1
            if start < 0 or end < 0:
                break
            c.publish(f"diy/r{i}/frame", b[start:end + 1], qos=1)
            b = b[end + 1:]
        bufs[i] = b
PY

"$gateway" --config "$work/gateway.ini" 2>"$work/gateway.err" &
gw=$!; pids+=("$gw")
$py "$work/diy.py" "$broker_port" "$base_diy" "$devices" 2>"$work/diy.err" &
diy=$!; pids+=("$diy")
$py "$work/sub.py" "$broker_port" "$seconds" "$work/gw.result" gw &
sub=$!; pids+=("$sub")
$py "$work/sub.py" "$broker_port" "$seconds" "$work/diy.result" diy &
sub2=$!; pids+=("$sub2")
while [ ! -e "$work/gw.result.started" ] || [ ! -e "$work/diy.result.started" ]; do sleep 0.05; done
if [ "$http" = on ]; then
  (while sleep 1; do
     curl -sf -o /dev/null "http://127.0.0.1:$http_port/metrics" && echo m
     curl -sf -o /dev/null "http://127.0.0.1:$http_port/status.json" && echo j
   done) >"$work/scrapes" &
  scraper=$!; pids+=("$scraper")
fi
g0=$(cpu_s $gw); d0=$(cpu_s $diy); b0=$(cpu_s $broker)
wait "$sub"; wait "$sub2"
g1=$(cpu_s $gw); d1=$(cpu_s $diy); b1=$(cpu_s $broker)
if [ "$http" = on ]; then
  kill "$scraper"; wait "$scraper" 2>/dev/null || true
  echo "http: scraped /metrics $(grep -c m "$work/scrapes") and /status.json $(grep -c j "$work/scrapes") times"
fi
hwm=$(awk '/VmHWM/ {print $2}' /proc/$gw/status)
kill -TERM "$gw"; wait "$gw" || true

read -r gwn p50 p99 gwsub < "$work/gw.result"
read -r diyn _ _ diysub < "$work/diy.result"
awk -v n="$devices" -v r="$rate" -v s="$seconds" -v gwn="$gwn" -v diyn="$diyn" -v p50="$p50" -v p99="$p99" \
    -v g0="$g0" -v g1="$g1" -v d0="$d0" -v d1="$d1" -v b0="$b0" -v b1="$b1" -v hwm="$hwm" -v gwsub="$gwsub" -v diysub="$diysub" 'BEGIN {
  gc = g1 - g0; dc = d1 - d0; bc = b1 - b0
  printf "site: %d ORBX readers x %d frames/s, %d s measured (due %d frames/s)\n", n, r, s, n * r
  printf "gateway: %.0f readings/s delivered, latency read->subscriber p50 %.1f ms p99 %.1f ms\n", gwn / s, p50, p99
  printf "gateway: CPU %.2f s (%.1f %% of one core), peak RSS %.1f MB, %.0f readings per CPU second\n", gc, 100 * gc / s, hwm / 1024, (gc > 0 ? gwn / gc : 0)
  printf "python bridge: %.0f raw frames/s delivered, CPU %.2f s (%.1f %%), %.0f frames per CPU second\n", diyn / s, dc, 100 * dc / s, (dc > 0 ? diyn / dc : 0)
  printf "broker: CPU %.2f s (%.1f %% of one core) for both\n", bc, 100 * bc / s
  printf "subscribers (Python): %d %% of one core for the gateway'"'"'s readings, %d %% for the bridge'"'"'s frames\n", gwsub, diysub
  if (dc > 0 && gc > 0) printf "gateway / bridge, per CPU second: %.1fx\n", (gwn / gc) / (diyn / dc)
}'
