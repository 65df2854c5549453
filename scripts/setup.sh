#!/usr/bin/env bash
# Installs what building, running and testing KORU needs, and only what is missing.
# Debian 12, as root (or through sudo when it is available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core fonts-noto-mono fonts-urw-base35
  procps socat locales tmux
  help2man desktop-file-utils appstream lintian file dpkg-dev
  libsystemd-dev systemd zlib1g-dev
  libmosquitto-dev mosquitto mosquitto-clients nlohmann-json3-dev openssl python3-jsonschema python3-paho-mqtt
  libmicrohttpd-dev curl prometheus chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 && SUDO="sudo" || { echo "setup: missing packages (${missing[*]}) and not root" >&2; exit 1; }
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The tests use prometheus's promtool, not its server: no service a package brings is started
# by the install (a container without an init system would run it), nor enabled for a boot.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [[ " ${missing[*]} " == *" prometheus "* ]] && command -v systemctl >/dev/null 2>&1; then
  $SUDO systemctl disable prometheus.service >/dev/null 2>&1 || true
fi
