#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs them (the packaging tests build the Debian package of that tree and pass it through
# lintian), then runs the serial listener's and the MQTT output's tests under ThreadSanitizer and
# the fuzzers' smoke runs.
# The hardened Release package itself is built by scripts/package.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
# The sanitizer trees: -O1 and line tables only compile in half the time of -O2 -g, and the
# reports still name the file and line.
san_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

cmake -S . -B build/asan -G Ninja "${san_flags[@]}" -DKORU_SANITIZE=ON
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs" --timeout 300

if [ -d tests/link ]; then
  cmake -S . -B build/tsan -G Ninja "${san_flags[@]}" -DKORU_TSAN=ON -DKORU_BUILD_APP=OFF
  cmake --build build/tsan -j"$jobs" --target koru_tsan_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan --output-on-failure -L tsan --timeout 300
fi

if [ -f fuzz/CMakeLists.txt ]; then
  # The fuzzers alone: the unit tests ran above.
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORU_BUILD_FUZZ=ON -DKORU_BUILD_APP=OFF -DKORU_BUILD_TESTS=OFF
  cmake --build build/fuzz -j"$jobs"
  ctest --test-dir build/fuzz/fuzz --output-on-failure -L fuzz --timeout 600
fi
