#!/usr/bin/env bash
# `cmake --install` into a scratch DESTDIR: the tree file by file, the desktop entry and the
# AppStream metadata through their validators, the icons, the manual pages against the installed
# programs' --help, and a start of the installed koru from the menu entry's command.
# Usage: check_install.sh BUILD_DIR VERSION WORK_DIR
set -euo pipefail
build=$1 version=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
dest=$work/root
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
usr=$dest/usr
id=org.koru.terminal

schemas=$(cd "$(dirname "$0")/../../docs/schemas" && ls ./*.json | sed 's|^\./|usr/share/doc/koru-gateway/schemas/|')
expected=$(LC_ALL=C sort <<<"usr/bin/koru
usr/bin/koru-decode
usr/bin/koru-gateway
usr/bin/koru-sim
usr/lib/systemd/system/koru-gateway.service
usr/share/applications/$id.desktop
usr/share/doc/koru-gateway/changelog.gz
usr/share/doc/koru-gateway/copyright
usr/share/doc/koru-gateway/examples/gateway.ini
usr/share/doc/koru-gateway/gateway.md
usr/share/doc/koru-gateway/mqtt.md
usr/share/doc/koru-gateway/scale.md
usr/share/doc/koru-gateway/status-page-phone.png
usr/share/doc/koru-gateway/status-page.png
$schemas
usr/share/doc/koru/changelog.gz
usr/share/doc/koru/copyright
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/koru-decode.1.gz
usr/share/man/man1/koru-sim.1.gz
usr/share/man/man1/koru.1.gz
usr/share/man/man8/koru-gateway.8.gz
usr/share/metainfo/$id.metainfo.xml")
actual=$(cd "$dest" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the installed tree differs (< expected, > installed)"
fi
[ -d "$dest/etc/koru" ] || fail "the folder /etc/koru is not installed"

# Menu entry and metadata: the validators say nothing, and they name what was installed.
desktop=$usr/share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" >"$work/appstream.txt" 2>&1 ||
  { cat "$work/appstream.txt" >&2; fail "appstreamcli validate"; }
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata does not launch $id.desktop"
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"/>" "$usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata does not name release $version"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
read -ra exec_words <<<"$exec_line"
[ -x "$usr/bin/${exec_words[0]}" ] || fail "Exec runs ${exec_words[0]}, which is not installed in bin/"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "Icon is not $id"

# Icons: a 256 x 256 PNG and an SVG with the same view.
read -r -a png_head <<<"$(od -An -tu1 -w24 -N24 "$usr/share/icons/hicolor/256x256/apps/$id.png")"
[ "${png_head[1]}${png_head[2]}${png_head[3]}" = "807871" ] || fail "the PNG icon is not a PNG"
png_w=$(( (png_head[16] << 24) | (png_head[17] << 16) | (png_head[18] << 8) | png_head[19] ))
png_h=$(( (png_head[20] << 24) | (png_head[21] << 16) | (png_head[22] << 8) | png_head[23] ))
[ "$png_w x $png_h" = "256 x 256" ] || fail "the PNG icon is $png_w x $png_h"
grep -q 'viewBox="0 0 256 256"' "$usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "the SVG icon has no 256 view box"

# Programs and their manual pages: each page names the program, has an example section and
# documents every option that the installed program's --help lists.
for program in koru koru-sim koru-decode; do
  [ "$("$usr/bin/$program" --version)" = "$program $version" ] || fail "$program --version"
  page=$(gzip -dc "$usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g')
  grep -q "^\.TH ${program^^} \"1\"" <<<"$page" || fail "$program.1 is not a section 1 page of $program"
  grep -q "^$program - [a-z]" <<<"$page" || fail "$program.1 has no one-line description"
  grep -q '^\.SH EXAMPLES' <<<"$page" || fail "$program.1 has no EXAMPLES section"
  for option in $("$usr/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$page" || fail "$program.1 does not document $option"
  done
done

# The gateway: its hand-written page in section 8 documents every option of its --help, the
# installed example passes its --check, and the unit runs the installed program.
gateway_page=$(gzip -dc "$usr/share/man/man8/koru-gateway.8.gz" | sed 's/\\-/-/g')
grep -q '^\.TH KORU-GATEWAY "8"' <<<"$gateway_page" || fail "koru-gateway.8 is not a section 8 page"
grep -q "koru-gateway $version" <<<"$gateway_page" || fail "koru-gateway.8 does not name version $version"
for option in $("$usr/bin/koru-gateway" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$gateway_page" || fail "koru-gateway.8 does not document $option"
done
"$usr/bin/koru-gateway" --config "$usr/share/doc/koru-gateway/examples/gateway.ini" --check >/dev/null ||
  fail "the example gateway.ini does not pass --check"
grep -q '^ExecStart=/usr/bin/koru-gateway ' "$usr/lib/systemd/system/koru-gateway.service" ||
  fail "the unit does not run /usr/bin/koru-gateway"

# The menu entry's command, as a desktop starts it. In a new home folder it creates the user's
# data folder as its program folder (and asks about the missing KORU.cfg there: stopped then);
# with a KORU.cfg in that folder it shows its window. Nothing lands elsewhere in the home folder.
home=$work/home
data=$home/.local/share/koru
mkdir -p "$home"
menu_command=(env -u XDG_DATA_HOME HOME="$home" PATH="$usr/bin:$PATH" QT_QPA_PLATFORM=offscreen "${exec_words[@]}")
"${menu_command[@]}" >"$work/first-start.txt" 2>&1 &
first=$!
for _ in $(seq 300); do
  [ -d "$data" ] || ! kill -0 "$first" 2>/dev/null && break
  sleep 0.1
done
kill -0 "$first" 2>/dev/null || { cat "$work/first-start.txt" >&2; fail "koru ended at its first start"; }
kill "$first"
wait "$first" || true
[ -d "$data" ] || fail "the program folder ~/.local/share/koru was not created"
printf '[DISPLAY]\r\nANALYSIS=VEXA\r\n' >"$data/KORU.cfg"
timeout 120 "${menu_command[@]}" --screenshot "$work/menu.png" --screenshot-delay 200 ||
  fail "koru started from the menu entry's command did not show its window"
[ -s "$work/menu.png" ] || fail "koru started from the menu entry's command saved no picture of its window"
stray=$(cd "$home" && find . -mindepth 1 ! -path './.cache*' ! -path './.local' ! -path './.local/share' \
  ! -path './.local/share/koru' ! -path './.local/share/koru/KORU.cfg' ! -path './.config' ! -path './.config/*')
[ -z "$stray" ] || fail "koru put files in the home folder: $stray"
echo "install tree ok"
