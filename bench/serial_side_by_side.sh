#!/usr/bin/env bash
# Serial throughput side by side: the same pseudo-terminal flood (lines like "[0105FF12]\r\n"
# written as fast as the reader drains them, bench/pty_flood) read by
#   - KORU (bench/app/serial_terminal: the real main window under Xvfb), plain display;
#   - KORU with Reader Mode + Analyze ORBX;
#   - picocom (Debian's CLI serial terminal) inside tmux, a terminal emulator without X.
# For each: MB/s drained, and CPU seconds per MB of the terminal plus its display (KORU + Xvfb;
# picocom + the tmux server), peak memory for KORU and the worst lateness of a 10 ms timer in
# its window thread (what a click waits at most). The median of RUNS runs (default 3).
#
#   bench/serial_side_by_side.sh [SECONDS]     (default 15)
#   TERMINALS="koru-analyze" RUNS=1 bench/serial_side_by_side.sh 300   (one long flood)
#
# Installs picocom with apt when it is missing (Debian 12, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
runs="${RUNS:-3}"
build="${KORU_BENCH_BUILD:-build/bench}"

if ! command -v picocom >/dev/null; then
  echo "serial_side_by_side: installing picocom" >&2
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends picocom >/dev/null
fi
for tool in tmux Xvfb; do
  command -v "$tool" >/dev/null || { echo "serial_side_by_side: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORU_BUILD_BENCH=ON -DKORU_BUILD_TESTS=OFF \
  -DKORU_BUILD_APP=ON >/dev/null
cmake --build "$build" --target pty_flood serial_terminal >/dev/null

work=$(mktemp -d /tmp/koru-side-XXXXXX)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
tmuxsock="koru-bench-$$"
cleanup() {
  tmux -L "$tmuxsock" kill-server >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
sleep 1
clk=$(getconf CLK_TCK)
ticks() { local t=0 p; for p in "$@"; do [ -r "/proc/$p/stat" ] && t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }

# run_one NAME: one flood read by the named terminal; prints "MB/s CPU-s/MB peak-MB".
run_one() {
  local name="$1" fifo="$work/go" out="$work/flood.out" link="$work/tty"
  rm -f "$fifo" "$out"
  mkfifo "$fifo"
  "$build/bench/pty_flood" --seconds "$seconds" --link "$link" <"$fifo" >"$out" &
  local flood=$!
  exec 3>"$fifo"
  for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
  local tty
  tty=$(readlink "$link")
  local pids=() koru=""
  case "$name" in
    koru-plain|koru-analyze)
      local extra=""
      [ "$name" = koru-analyze ] && extra="--analyze"
      DISPLAY="$display" QT_QPA_PLATFORM=xcb "$build/bench/serial_terminal" --port "$tty" $extra \
        --max-seconds $((seconds * 4 + 30)) >"$work/koru.out" 2>"$work/koru.err" &
      koru=$!
      pids=("$xvfb")
      ;;
    picocom)
      tmux -L "$tmuxsock" -f /dev/null new-session -d -x 160 -y 48 \
        "picocom -q --noinit --noreset -b 115200 $tty; sleep 60"
      sleep 0.5
      pids=("$(tmux -L "$tmuxsock" display-message -p '#{pid}')")
      pids+=($(pgrep -P "$(tmux -L "$tmuxsock" list-panes -F '#{pane_pid}')" picocom || true))
      ;;
  esac
  sleep 2
  local t0
  t0=$(ticks "${pids[@]}")
  echo go >&3
  while ! grep -q bytes= "$out" 2>/dev/null; do sleep 0.1; done
  local t1
  t1=$(ticks "${pids[@]}")
  echo close >&3
  exec 3>&-
  wait "$flood" || true
  local bytes secs
  bytes=$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' "$out")
  secs=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' "$out")
  local cpu peak="-" late="-"
  cpu=$(awk -v a="$t0" -v b="$t1" -v c="$clk" 'BEGIN { print (b - a) / c }')
  if [ -n "$koru" ]; then
    wait "$koru" || true
    local kcpu
    kcpu=$(sed -n 's/.*cpu=\([0-9.]*\).*/\1/p' "$work/koru.out")
    peak=$(sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p' "$work/koru.out")
    late=$(sed -n 's/.*worst_late_ms=\([0-9.]*\).*/\1/p' "$work/koru.out")
    [ -n "$kcpu" ] || { cat "$work/koru.err" >&2; kcpu=0; }
    cpu=$(awk -v a="$cpu" -v b="$kcpu" 'BEGIN { print a + b }')
    peak=$(awk -v k="${peak:-0}" 'BEGIN { printf "%.1f", k / 1024 }')
  else
    tmux -L "$tmuxsock" kill-server >/dev/null 2>&1 || true
  fi
  awk -v b="$bytes" -v s="$secs" -v c="$cpu" -v p="$peak" -v l="${late:--}" \
    'BEGIN { mb = b / 1e6; printf "%.2f %.3f %s %s\n", mb / s, (mb > 0 ? c / mb : 0), p, l }'
}

echo "Serial flood side by side: ${seconds} s per run, median of ${runs}; CPU = terminal + its display"
printf "%-14s %10s %14s %10s %14s\n" terminal "MB/s" "CPU s per MB" "peak MB" "worst late ms"
for name in ${TERMINALS:-picocom koru-plain koru-analyze}; do
  results=()
  for _ in $(seq "$runs"); do results+=("$(run_one "$name")"); done
  printf '%s\n' "${results[@]}" | sort -n -k1 | awk -v n="$name" -v r="$runs" \
    'NR == int((r + 1) / 2) { printf "%-14s %10s %14s %10s %14s\n", n, $1, $2, $3, $4 }'
done
