#!/usr/bin/env bash
# A broker outage at a site's load: koru-gateway goes on reading and decoding, spools to its
# disk, and delivers every reading once the broker is back, in order, with its memory bounded.
#
# DEVICES ORBX readers at RATE frames/s; after WARM seconds the broker is stopped for OUTAGE
# seconds and started again; the traffic runs AFTER seconds more and stops; the subscriber (a
# persistent MQTT session on a broker with persistence, so that nothing is lost on its side)
# then waits for the last readings. Prints: readings received, sequence numbers missing and
# repeated, the gateway's peak RSS before, during and after the outage, the spool's peak.
#
#   flock /tmp/koru-bench.lock bench/mqtt_outage.sh [BUILD]    (default build/rel)
#   DEVICES=200 RATE=50 WARM=20 OUTAGE=60 AFTER=30 (defaults)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/rel}"
gateway="$build/tools/koru-gateway/koru-gateway"
sim="$build/tools/koru-sim/koru-sim"
devices="${DEVICES:-200}"; rate="${RATE:-50}"
warm="${WARM:-20}"; outage="${OUTAGE:-60}"; after="${AFTER:-30}"
py=/usr/bin/python3
for f in "$gateway" "$sim"; do [ -x "$f" ] || { echo "mqtt_outage: $f is not built" >&2; exit 1; }; done
$py -c 'import paho.mqtt.client' || { echo "mqtt_outage: python3-paho-mqtt missing (scripts/setup.sh)" >&2; exit 1; }

work=$(mktemp -d /tmp/koru-mqtt-outage-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT

port=$($py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# As root, mosquitto would change to its own user, which cannot write this folder.
cat > "$work/mosquitto.conf" <<CONF
user $(id -un)
listener $port 127.0.0.1
allow_anonymous true
persistence true
persistence_location $work/
max_queued_messages 10000000
max_inflight_messages 100
CONF
start_broker() { mosquitto -c "$work/mosquitto.conf" >>"$work/mosquitto.log" 2>&1 & broker=$!; pids+=("$broker");
  until $py -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; do sleep 0.1; done; }
start_broker

# Every sequence number of every reader, from a persistent session.
cat > "$work/sub.py" <<'PY'
import json, os, sys, time
import paho.mqtt.client as mqtt
port, out = int(sys.argv[1]), sys.argv[2]
seen, repeats, last_arrival = {}, 0, [time.time()]
def on_connect(c, u, f, rc):
    c.subscribe("koru/bench/+/reading", 1)
def on_message(c, u, m):
    global repeats
    for r in json.loads(m.payload):
        s = seen.setdefault(r["reader"], set())
        if r["seq"] in s: repeats += 1
        s.add(r["seq"])
    last_arrival[0] = time.time()
c = mqtt.Client(client_id="outage-sub", clean_session=False)
c.on_connect = on_connect
c.on_message = on_message
c.reconnect_delay_set(1, 2)
c.connect("127.0.0.1", port)
c.loop_start()
open(out + ".ready", "w").close()
# Ends when told (a file) and nothing arrived for 10 s.
while not os.path.exists(out + ".end") or time.time() - last_arrival[0] < 10:
    time.sleep(0.5)
c.loop_stop()
got = sum(len(s) for s in seen.values())
gaps = sum(max(s) - len(s) for s in seen.values())  # numbers from 1 to the last never seen
firsts = sum(1 for s in seen.values() if min(s) != 1)
with open(out, "w") as f:
    f.write(f"{len(seen)} {got} {gaps} {repeats} {firsts}\n")
with open(out + ".missing", "w") as f:
    for r, s in sorted(seen.items()):
        holes = sorted(set(range(1, max(s) + 1)) - s)
        if holes: f.write(f"{r}: {holes[:20]} of {max(s)}\n")
PY
$py "$work/sub.py" "$port" "$work/sub.result" & sub=$!; pids+=("$sub")
while [ ! -e "$work/sub.result.ready" ]; do sleep 0.05; done
sleep 1

base=$(( 20000 + RANDOM % 10000 ))
"$sim" --device ORBX --devices "$devices" --tcp "$base" --rate "$rate" --seed 1 >"$work/sim.out" 2>&1 & simpid=$!; pids+=("$simpid")
sleep 1
{
  printf '[GATEWAY]\nSITE=bench\nSTATE FOLDER=%s/state\n' "$work"
  for i in $(seq 0 $((devices - 1))); do printf '[READER r%d]\nTCP=127.0.0.1:%d\nREADER MODE=ORBX\n' "$i" $((base + i)); done
  # Sized for the outage: about 16 KiB and 10 messages a second per reader at 50 frames/s.
  printf '[MQTT]\nHOST=127.0.0.1\nPORT=%d\nSPOOL MB=%d\nSPOOL MESSAGES=%d\n' "$port" "${SPOOL_MB:-1024}" "${SPOOL_MESSAGES:-2000000}"
} > "$work/gateway.ini"
"$gateway" --config "$work/gateway.ini" 2>"$work/gateway.err" & gw=$!; pids+=("$gw")

rss() { awk '/VmRSS/ {print $2}' "/proc/$gw/status"; }
spool_mb() { du -sm "$work/state/mqtt/spool" 2>/dev/null | cut -f1; }
peak() { local m=0 v; for ((t = 0; t < $1; ++t)); do v=$(rss); (( v > m )) && m=$v; sleep 1; done; echo "$m"; }

before=$(peak "$warm")
kill -TERM "$broker"; wait "$broker" 2>/dev/null || true
during=0; spool_peak=0
for ((t = 0; t < outage; ++t)); do
  v=$(rss); (( v > during )) && during=$v
  s=$(spool_mb); (( s > spool_peak )) && spool_peak=$s
  sleep 1
done
start_broker
afterpeak=$(peak "$after")
kill -TERM "$simpid"; wait "$simpid" 2>/dev/null || true
touch "$work/sub.result.end"
wait "$sub"
kill -TERM "$gw"; wait "$gw" || true

read -r readers got gaps repeats firsts < "$work/sub.result"
echo "site: $devices ORBX readers x $rate frames/s; broker stopped after ${warm} s for ${outage} s, then ${after} s more"
echo "subscriber: $readers readers, $got readings, $gaps missing, $repeats repeated, $firsts readers not starting at 1"
echo "gateway RSS peak: $((before / 1024)) MB before, $((during / 1024)) MB during the outage, $((afterpeak / 1024)) MB after; spool peak ${spool_peak} MB"
grep -E "spool full|dropped|delivered first|stopped;" "$work/gateway.err" | sed 's/^/gateway: /' | tail -3
head -5 "$work/sub.result.missing" | sed 's/^/missing: /'
if [ -n "${KEEP:-}" ]; then cp -r "$work" "$KEEP"; echo "kept in $KEEP"; fi
