#!/usr/bin/env bash
# What the status page costs: bench/gateway_site.sh and bench/mqtt_site.sh at a site's size
# (DEVICES 200 x RATE 50 frames/s), each run with HTTP off and with HTTP on (its /metrics and
# /status.json scraped once a second), alternating, ROUNDS times (default 2) of DURATION seconds
# (default 120). Prints each run, then the median gateway CPU per reading of each side, their
# ratio (goal: on / off <= 1.05) and the largest peak RSS (goal <= 64 MB).
#
#   flock /tmp/koru-bench.lock bench/http_cost.sh [BUILD]    (default build/rel: a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/rel}"
rounds="${ROUNDS:-2}"
export DEVICES="${DEVICES:-200}" RATE="${RATE:-50}" DURATION="${DURATION:-120}" CEILING_SECONDS=0
results=$(mktemp /tmp/koru-http-cost-XXXXXX)
trap 'rm -f "$results"' EXIT

for round in $(seq "$rounds"); do
  for http in off on; do
    out=$(HTTP=$http bench/gateway_site.sh "$build" 2>&1) || { echo "gateway_site HTTP $http failed:"; tail -20 <<<"$out"; exit 1; }
    line=$(grep '^site: ' <<<"$out")
    echo "gateway_site HTTP $http: ${line#site: }"
    grep -E 'scraped|logs equal' <<<"$out" | sed 's/^/  /'
    # CPU % of one core over frames/s: microseconds of CPU per frame (a frame, a reading).
    sed -E 's/.*gateway CPU ([0-9.]+) %.*peak RSS ([0-9.]+) MB.*\(([0-9]+) frames\/s\).*/\1 \2 \3/' <<<"$line" |
      awk -v h="$http" '{ printf "gateway_site %s %.4f %s\n", h, $1 * 1e4 / $3, $2 }' >>"$results"

    out=$(HTTP=$http bench/mqtt_site.sh "$build" 2>&1) || { echo "mqtt_site HTTP $http failed:"; tail -20 <<<"$out"; exit 1; }
    line=$(grep '^gateway: CPU' <<<"$out")
    echo "mqtt_site HTTP $http: ${line#gateway: }"
    grep -E 'readings/s delivered|scraped' <<<"$out" | sed 's/^/  /'
    sed -E 's/.*peak RSS ([0-9.]+) MB, ([0-9]+) readings per CPU second.*/\1 \2/' <<<"$line" |
      awk -v h="$http" '{ printf "mqtt_site %s %.4f %s\n", h, 1e6 / $2, $1 }' >>"$results"
  done
done

echo "median gateway CPU per reading (microseconds), HTTP off -> on, and the largest peak RSS:"
for bench in gateway_site mqtt_site; do
  awk -v b="$bench" '
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    $1 == b { if ($2 == "off") off[++nf] = $3; else on[++nn] = $3; if ($4 > rss) rss = $4 }
    END {
      mf = median(off, nf); mn = median(on, nn)
      printf "  %s: %.3f -> %.3f us (on / off %.3f), peak RSS %.1f MB\n", b, mf, mn, mn / mf, rss
    }' "$results"
done
