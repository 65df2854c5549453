#!/usr/bin/env bash
# The two Debian packages that CPack makes of a build folder: koru, the desktop terminal (Qt), and
# koru-gateway, what a headless site box needs (no Qt, no X). Their control fields, their files,
# what the gateway's package pulls in and links, an install into a scratch root as a new site
# does it (example copied and checked, upgrade, removal), and lintian: no error, and no warning
# beyond those the README lists.
# Usage: check_package.sh BUILD_DIR VERSION WORK_DIR README
set -euo pipefail
build=$1 version=$2 work=$3 readme=$4
source_dir=$(cd "$(dirname "$readme")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# gzip: the fast compressor; the packages' own setting (xz) only makes the files smaller.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)
desktop=$work/koru_${version}_$arch.deb
gateway=$work/koru-gateway_${version}_$arch.deb
made=$(cd "$work" && ls ./*.deb | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$made" = "koru-gateway_${version}_$arch.deb koru_${version}_$arch.deb " ] || fail "cpack made: $made"

# Control fields.
names() { tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//; /^$/d'; }
for deb in "$desktop" "$gateway"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
  [ "$(dpkg-deb -f "$deb" Source)" = koru ] || fail "$deb: source is not koru"
done
[ "$(dpkg-deb -f "$desktop" Package)" = koru ] || fail "the desktop package is not named koru"
[ "$(dpkg-deb -f "$gateway" Package)" = koru-gateway ] || fail "the gateway package is not named koru-gateway"
# (Lists go through variables: a grep -q that stops reading early would break its pipe.)
desktop_depends=$(dpkg-deb -f "$desktop" Depends | names)
gateway_depends=$(dpkg-deb -f "$gateway" Depends | names)
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  grep -qxF "$lib" <<<"$desktop_depends" || fail "koru's Depends lacks $lib"
done
[ "$(dpkg-deb -f "$desktop" Recommends)" = "koru-gateway (= $version)" ] ||
  fail "koru does not recommend koru-gateway $version (its koru-sim plays the demo)"
for lib in libc6 libstdc++6 libsystemd0 libmosquitto1 libmicrohttpd12; do
  grep -qxF "$lib" <<<"$gateway_depends" || fail "koru-gateway's Depends lacks $lib"
done

# Files: each package holds its own, both together the install tree.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort; }
schemas=$(cd "$source_dir/docs/schemas" && ls ./*.json | sed 's|^\./|usr/share/doc/koru-gateway/schemas/|')
expected_desktop="usr/bin/koru
usr/share/applications/org.koru.terminal.desktop
usr/share/doc/koru/changelog.gz
usr/share/doc/koru/copyright
usr/share/icons/hicolor/256x256/apps/org.koru.terminal.png
usr/share/icons/hicolor/scalable/apps/org.koru.terminal.svg
usr/share/man/man1/koru.1.gz
usr/share/metainfo/org.koru.terminal.metainfo.xml"
expected_gateway=$(LC_ALL=C sort <<<"usr/bin/koru-decode
usr/bin/koru-gateway
usr/bin/koru-sim
usr/lib/systemd/system/koru-gateway.service
usr/share/doc/koru-gateway/changelog.gz
usr/share/doc/koru-gateway/copyright
usr/share/doc/koru-gateway/examples/gateway.ini
usr/share/doc/koru-gateway/gateway.md
usr/share/doc/koru-gateway/mqtt.md
usr/share/doc/koru-gateway/scale.md
usr/share/doc/koru-gateway/status-page-phone.png
usr/share/doc/koru-gateway/status-page.png
$schemas
usr/share/man/man1/koru-decode.1.gz
usr/share/man/man1/koru-sim.1.gz
usr/share/man/man8/koru-gateway.8.gz")
for pair in "desktop:$desktop" "gateway:$gateway"; do
  which=${pair%%:*} deb=${pair#*:}
  expected_var=expected_$which
  actual=$(files "$deb")
  if [ "$actual" != "${!expected_var}" ]; then
    diff <(echo "${!expected_var}") <(echo "$actual") >&2 || true
    fail "$(basename "$deb") holds other files (< expected, > in the package)"
  fi
  owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
  [ "$owners" = "root/root" ] || fail "$(basename "$deb"): files not owned by root: $owners"
done
gateway_listing=$(dpkg-deb -c "$gateway")
grep -q '^d.* \./etc/koru/$' <<<"$gateway_listing" || fail "koru-gateway does not create /etc/koru"

# The README's install table names every installed file (a manual page, a document, a unit...).
install_section=$(sed -n '/^## Install/,/^## /p' "$readme")
grep -qF '/etc/koru/' <<<"$install_section" || fail "the README's install table does not name /etc/koru/"
grep -qF 'schemas/*.json' <<<"$install_section" || fail "the README's install table does not name the schemas"
for f in $( (files "$desktop"; files "$gateway") | grep -v '/schemas/'); do
  name=$(basename "$f" .gz)
  grep -qF "$name" <<<"$install_section" || fail "the README's install table does not name $f"
done

# Neither by its dependencies (and theirs, as apt resolves them from the packages this machine
# knows) nor by its programs' shared libraries does koru-gateway bring Qt or X onto a site box.
# The desktop package must show both, or the check is blind.
qtx_packages='^(libqt|qt[56]-|libx11|libxcb|libxau|libxdmcp|libxext|libxrender|libxi[0-9]|libxkbcommon|libgl1|libglx|libegl|libopengl|libwayland)'
qtx_objects='^lib(Qt|X11|xcb|Xau|Xext|Xrender|xkbcommon|GL|GLX|EGL|OpenGL|wayland)'
pulled_in() {
  # shellcheck disable=SC2086
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $1 | sed 's/^ *|\{0,1\}\(Pre\)\{0,1\}Depends: //; s/[<>]//g' |
    LC_ALL=C sort -u
}
needed() {
  local tree=$work/x-$(basename "$1")
  rm -rf "$tree" && dpkg-deb -x "$1" "$tree"
  for exe in "$tree"/usr/bin/*; do
    readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
  done | LC_ALL=C sort -u
}
gateway_pulled=$(pulled_in "$gateway_depends")
grep -qx libsystemd0 <<<"$gateway_pulled" || fail "apt-cache did not resolve koru-gateway's dependencies"
qtx=$(grep -E "$qtx_packages" <<<"$gateway_pulled" || true)
[ -z "$qtx" ] || fail "koru-gateway pulls in Qt or X packages: $(echo $qtx)"
qtx=$(needed "$gateway" | grep -E "$qtx_objects" || true)
[ -z "$qtx" ] || fail "koru-gateway's programs link Qt or X libraries: $(echo $qtx)"
desktop_pulled=$(pulled_in "$desktop_depends")
desktop_needed=$(needed "$desktop")
grep -qE "$qtx_packages" <<<"$desktop_pulled" || fail "the Qt check sees no Qt in koru's dependencies"
grep -qE "$qtx_objects" <<<"$desktop_needed" || fail "the Qt check sees no Qt linked by koru"

# lintian on both at once: tags of level error fail; each warning must be listed in the README's
# Install section as "- `tag`".
lintian --tag-display-limit 0 "$desktop" "$gateway" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
grep -q '^E: ' "$work/lintian.txt" && fail "lintian reports errors"
grep -q 'internal error\|^Unknown' "$work/lintian.txt" && fail "lintian did not run"
allowed=$(sed -n 's/^- `\([a-z0-9-]*\)`.*/\1/p' <<<"$install_section")
while read -r tag; do
  [ -n "$tag" ] || continue
  grep -qx "$tag" <<<"$allowed" || fail "lintian warning $tag is not listed in the README"
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)

# As a new site installs it: both packages by dpkg into a scratch root with a database of its own
# (the machine's own packages stay untouched; the libraries they need are the machine's).
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing with dpkg needs root" >&2
  exit 77
fi
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
sitedpkg() { dpkg --root="$root" --log=/dev/null --force-depends "$@" >>"$work/dpkg.txt" 2>&1 ||
  { cat "$work/dpkg.txt" >&2; fail "dpkg $*"; }; }
sitedpkg -i "$desktop" "$gateway"
[ -d "$root/etc/koru" ] && [ -z "$(ls -A "$root/etc/koru")" ] || fail "/etc/koru is not an empty folder after the install"
doc=$root/usr/share/doc/koru-gateway
# Every path of the package that the manual page, the unit and the example name is there, and
# every link between the installed documents leads to one of them.
page=$(gzip -dc "$root/usr/share/man/man8/koru-gateway.8.gz" | sed 's/\\-/-/g; s/\\f[A-Z]//g')
unit=$(cat "$root/usr/lib/systemd/system/koru-gateway.service")
example=$(cat "$doc/examples/gateway.ini")
for path in $(grep -ohE '/usr/(bin/koru|share/doc/koru-gateway)[A-Za-z0-9_./-]*[A-Za-z0-9_/]' \
                <<<"$page"$'\n'"$unit"$'\n'"$example" | sort -u); do
  [ -e "$root$path" ] || fail "$path is named by the manual page, the unit or the example but not installed"
done
sources=$(grep -oE '(^|[ (])(docs|packaging|src)/[A-Za-z0-9_./-]+' <<<"$page"$'\n'"$unit"$'\n'"$example" || true)
[ -z "$sources" ] || fail "the manual page, the unit or the example sends readers to the sources: $(echo $sources)"
for md in "$doc"/*.md; do
  for link in $(grep -oE '\]\([^)#:]+' "$md" | sed 's/^](//'); do
    [ -e "$doc/$link" ] || fail "$(basename "$md") links to $link, which is not installed beside it"
  done
done
# The broker's password: the credential the unit loads is the one the page and the example name.
credential=$(sed -n 's|^LoadCredential=\([^:]*\):/etc/koru/.*|\1|p' <<<"$unit")
[ -n "$credential" ] || fail "the unit loads no credential from /etc/koru"
for text in "$page" "$example"; do
  grep -qF "CREDENTIALS FILE=/run/credentials/koru-gateway.service/$credential" <<<"$text" ||
    fail "the manual page or the example does not name the unit's credential $credential"
done
# The README's first steps: the example copied to /etc/koru passes --check there.
cp "$doc/examples/gateway.ini" "$root/etc/koru/gateway.ini"
"$root/usr/bin/koru-gateway" --config "$root/etc/koru/gateway.ini" --check >"$work/check.txt" 2>&1 ||
  { cat "$work/check.txt" >&2; fail "the example copied to /etc/koru/gateway.ini does not pass --check"; }
# An upgrade (the same packages again) and a removal leave the site's own file as it was.
echo "; edited by the site" >>"$root/etc/koru/gateway.ini"
cp "$root/etc/koru/gateway.ini" "$work/site.ini"
sitedpkg -i "$desktop" "$gateway"
cmp -s "$root/etc/koru/gateway.ini" "$work/site.ini" || fail "an upgrade changed /etc/koru/gateway.ini"
[ -z "$(find "$root/etc/koru" -name '*.dpkg-*')" ] || fail "an upgrade left dpkg files in /etc/koru"
sitedpkg --purge koru koru-gateway
[ ! -e "$root/usr/bin/koru-gateway" ] || fail "the removal left /usr/bin/koru-gateway"
cmp -s "$root/etc/koru/gateway.ini" "$work/site.ini" || fail "the removal did not leave /etc/koru/gateway.ini"
echo "packages ok: $desktop $gateway"
