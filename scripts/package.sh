#!/usr/bin/env bash
# Builds the two Debian packages of KORU: a Release build with Debian's hardening flags in
# build/package, CPack, then lintian (no errors allowed). Prints the packages' paths: koru, the
# desktop terminal, and koru-gateway, the site gateway with koru-sim and koru-decode (no Qt).
# Install them with:  apt-get install ./build/package/koru_*.deb ./build/package/koru-gateway_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

build=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Debian's flags without -g: the package's binaries are stripped anyway.
cxxflags=$(dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /')
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORU_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/koru_*.deb "$build"/koru-gateway_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/koru_*.deb "$build"/koru-gateway_*.deb)

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "${debs[@]}" | tee "$build/lintian.txt" >&2 || true
  if grep -q '^E: ' "$build/lintian.txt"; then
    echo "package.sh: lintian reports errors" >&2
    exit 1
  fi
fi
printf '%s\n' "${debs[@]}"
