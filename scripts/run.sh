#!/usr/bin/env bash
# Installs what is missing, builds KORU in Release and starts the terminal. Arguments are passed
# to koru; without any, the demo device is started so that decoded traffic shows at once.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORU_BUILD_TESTS=OFF
cmake --build build/release -j"$(nproc)"

koru=build/release/src/app/koru
[ -x "$koru" ] || { echo "koru was not built" >&2; exit 1; }
args=("$@")
if [ ${#args[@]} -eq 0 ] && "$koru" --help 2>/dev/null | grep -q -- '--demo'; then
  args=(--demo)
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting KORU on a virtual display (Xvfb). Press Ctrl+C to stop." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$koru" "${args[@]}"
fi
exec "$koru" "${args[@]}"
