#!/usr/bin/env bash
# The Debian package that CPack makes of a build folder: its control fields (name, version,
# dependencies computed from the binaries, and Qt's display plugins), its files (the install tree), and lintian: no error,
# and no warning beyond those the README lists.
# Usage: check_package.sh BUILD_DIR VERSION WORK_DIR README
set -euo pipefail
build=$1 version=$2 work=$3 readme=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# gzip: the fast compressor; the package's own setting (xz) only makes the file smaller.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt" >&2; fail "cpack"; }
deb=$work/koru_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no package $deb"

[ "$(dpkg-deb -f "$deb" Package)" = koru ] || fail "the package is not named koru"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  grep -qxF "$lib" <<<"$depends_names" || fail "Depends lacks $lib: $depends"
done

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
for f in usr/bin/koru usr/bin/koru-sim usr/bin/koru-decode usr/share/applications/org.koru.terminal.desktop \
         usr/share/metainfo/org.koru.terminal.metainfo.xml usr/share/icons/hicolor/256x256/apps/org.koru.terminal.png \
         usr/share/icons/hicolor/scalable/apps/org.koru.terminal.svg usr/share/man/man1/koru.1.gz \
         usr/share/man/man1/koru-sim.1.gz usr/share/man/man1/koru-decode.1.gz \
         usr/share/doc/koru/copyright usr/share/doc/koru/changelog.gz usr/bin/koru-gateway \
         usr/lib/systemd/system/koru-gateway.service usr/share/man/man8/koru-gateway.8.gz \
         usr/share/doc/koru/examples/gateway.ini; do
  grep -qx "$f" <<<"$files" || fail "the package lacks $f"
done
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = "root/root" ] || fail "files not owned by root: $owners"

# lintian: tags of level error fail; each warning must be listed in the README's Install
# section as "- `tag`".
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
grep -q '^E: ' "$work/lintian.txt" && fail "lintian reports errors"
grep -q 'internal error\|^Unknown' "$work/lintian.txt" && fail "lintian did not run"
allowed=$(sed -n '/^## Install/,/^## /p' "$readme" | sed -n 's/^- `\([a-z0-9-]*\)`.*/\1/p')
while read -r tag; do
  [ -n "$tag" ] || continue
  grep -qx "$tag" <<<"$allowed" || fail "lintian warning $tag is not listed in the README"
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)
echo "package ok: $deb"
