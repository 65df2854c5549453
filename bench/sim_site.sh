#!/usr/bin/env bash
# koru-sim's own cost when it plays a site, and the rate one device reaches.
#
# 1. Site: DEVICES simulated ORBX readers (default 200) at RATE frames/s each (default 50) in
#    one koru-sim, drained for DURATION seconds (default 60) by a trivial C reader that holds
#    one TCP connection to each. Prints koru-sim's CPU (% of one core) and peak memory, the frames
#    received against those due, and the pacing seen by the reader: per device, the gaps
#    between frame arrivals (goal: near 1/RATE, no bursts).
# 2. Ceiling: one device at --rate 10000000 for CEILING_SECONDS (default 10), drained by the
#    same reader; prints the frames/s it reached and its CPU.
#
#   bench/sim_site.sh [KORU_SIM]      (default build/bench/tools/koru-sim/koru-sim)
set -euo pipefail
cd "$(dirname "$0")/.."
sim="${1:-${KORU_BENCH_BUILD:-build/bench}/tools/koru-sim/koru-sim}"
devices="${DEVICES:-200}"
rate="${RATE:-50}"
seconds="${DURATION:-60}"
ceiling_seconds="${CEILING_SECONDS:-10}"
[ -x "$sim" ] || { echo "sim_site: $sim is not built" >&2; exit 1; }

work=$(mktemp -d /tmp/koru-sim-bench-XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

# The reader, in C so that its own delays stay small against the pacing it measures:
# connects to every port named on the ready lines, drains them all for the given time, and
# measures koru-sim's CPU over exactly that time from /proc.
cat > "$work/reader.c" <<'C'
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
static double cpu(int pid) { /* user + system seconds of koru-sim */
  char path[64], text[4096];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE *f = fopen(path, "r");
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  char *p = strrchr(text, ')') + 2;
  unsigned long long ut = 0, st = 0;
  for (int field = 3; field < 14; ++field) p = strchr(p, ' ') + 1;
  sscanf(p, "%llu %llu", &ut, &st);
  return (double)(ut + st) / sysconf(_SC_CLK_TCK);
}
static long hwm_kb(int pid) {
  char path[64], line[256];
  long kb = 0;
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE *f = fopen(path, "r");
  while (fgets(line, sizeof line, f)) if (!strncmp(line, "VmHWM:", 6)) kb = atol(line + 6);
  fclose(f);
  return kb;
}
static int cmp(const void *a, const void *b) {
  float x = *(const float *)a, y = *(const float *)b;
  return (x > y) - (x < y);
}
enum { kMaxDevices = 20000, kMaxGaps = 4000000 };
static long frames[kMaxDevices], multi[kMaxDevices];
static double last[kMaxDevices];
static float gaps[kMaxGaps];

int main(int argc, char **argv) {
  int pid = atoi(argv[1]);
  double seconds = atof(argv[2]), rate = atof(argv[3]);
  FILE *ready = fopen(argv[4], "r");
  char line[512];
  int devices = 0, ep = epoll_create1(0);
  while (devices < kMaxDevices && fgets(line, sizeof line, ready)) {
    char *colon = strrchr(line, ':');
    if (!strstr(line, "listening on") || !colon) continue;
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(atoi(colon + 1))};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, (struct sockaddr *)&a, sizeof a); /* EINPROGRESS: reads wait for it */
    struct epoll_event e = {.events = EPOLLIN, .data.u64 = ((unsigned long long)devices << 32) | (unsigned)fd};
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    ++devices;
  }
  static char buffer[1 << 20];
  struct epoll_event events[256];
  long ngaps = 0, total = 0, multiTotal = 0;
  double start = now(), cpu0 = cpu(pid), end = start + seconds, t;
  while ((t = now()) < end) {
    int n = epoll_wait(ep, events, 256, (int)((end - t) * 1000) + 1);
    for (int i = 0; i < n; ++i) {
      int device = (int)(events[i].data.u64 >> 32), fd = (int)(unsigned)events[i].data.u64;
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) continue;
      double at = now();
      long k = 0;
      for (char *p = buffer; (p = memchr(p, ']', buffer + got - p)); ++p) ++k;
      if (!k) continue;
      frames[device] += k;
      multi[device] += k - 1;
      if (last[device] > 0 && ngaps < kMaxGaps) gaps[ngaps++] = (float)((at - last[device]) * 1000);
      last[device] = at;
    }
  }
  double wall = now() - start, used = cpu(pid) - cpu0;
  for (int d = 0; d < devices; ++d) total += frames[d], multiTotal += multi[d];
  printf("devices %d, %.0f s: koru-sim CPU %.2f s = %.1f %% of one core, peak RSS %.1f MB\n", devices, wall, used,
         100 * used / wall, hwm_kb(pid) / 1024.0);
  printf("frames received %ld = %.0f/s (due %.0f/s)\n", total, total / wall, devices * rate);
  if (ngaps && rate * devices < 1e6) {
    qsort(gaps, ngaps, sizeof *gaps, cmp);
#define Q(p) gaps[(long)((p) * (ngaps - 1))]
    printf("gaps between a device's arrivals: 1st %.1f ms, median %.1f ms, 99th %.1f ms, max %.1f ms;"
           " frames read together with another of their device: %.2f %%\n",
           Q(0.01), Q(0.5), Q(0.99), gaps[ngaps - 1], total ? 100.0 * multiTotal / total : 0);
  }
  return 0;
}
C
cc -O2 -o "$work/reader" "$work/reader.c"

wait_ready() {  # file count
  for _ in $(seq 1 200); do
    [ "$(grep -c . "$1" 2>/dev/null || true)" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "sim_site: koru-sim did not get ready" >&2
  exit 1
}

echo "== site: $devices ORBX devices x $rate frames/s, $seconds s"
"$sim" --device ORBX --devices "$devices" --tcp 0 --rate "$rate" --seed 1 --stats \
  >"$work/ready" 2>"$work/stats" &
pid=$!
wait_ready "$work/ready" "$devices"
"$work/reader" "$pid" "$seconds" "$rate" "$work/ready"
kill -TERM "$pid"; wait "$pid" || true; pid=""
grep "total" "$work/stats"

echo "== ceiling: one ORBX device at --rate 10000000, $ceiling_seconds s"
"$sim" --device ORBX --tcp 0 --rate 10000000 --seed 1 --stats >"$work/ready1" 2>"$work/stats1" &
pid=$!
wait_ready "$work/ready1" 1
"$work/reader" "$pid" "$ceiling_seconds" 1e7 "$work/ready1"
kill -TERM "$pid"; wait "$pid" || true; pid=""
cat "$work/stats1"
