#!/usr/bin/env bash
# The Debian package as a user gets it: made by the build's package target, installed with apt, its
# desktop files valid, the installed program showing its window, and nothing of it left once removed.
# Usage: test_deb.sh <build folder>. It installs a package, so it needs root; otherwise it skips (77).
set -euo pipefail
build="$(realpath "${1:?usage: test_deb.sh <build folder>}")"
name=lumavo
app_id=com.corvanis.dev

say() { printf 'test_deb: %s\n' "$*"; }
fail() { printf 'test_deb: FAIL: %s\n' "$*" >&2; exit 1; }
skip() { printf 'test_deb: SKIP: %s\n' "$*"; exit 77; }
# shellcheck source=../lib/x11.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/x11.sh"

[ "$(id -u)" -eq 0 ] || skip "installing the package needs root"
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q ' installed$'; then
  skip "a $name package is already installed on this machine; it is left alone"
fi

work="$(mktemp -d)"
xvfb=""
program=""
installed=""
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@" </dev/null; }
cleanup() {
  [ -n "$program" ] && kill -KILL "$program" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  [ -n "$installed" ] && apt_get purge "$name" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# waits up to $1 seconds for the command after it to succeed
wait_for() {
  local limit=$(($(date +%s) + $1)); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.2
  done
}

say "making the package"
rm -f "$build"/"$name"_*.deb
cmake --build "$build" --target package >"$work/cpack.log" 2>&1 || { tail -n 30 "$work/cpack.log" >&2; fail "the package target failed"; }
debs=("$build"/"$name"_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one ${name}_*.deb in $build, found: ${debs[*]}"
deb="${debs[0]}"
say "made $(basename "$deb")"

# Run-time needs that the linker cannot see: the engine plays MP4 only with all of these plugin sets.
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libwebkit2gtk-4.1-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav \
              gstreamer1.0-gl gstreamer1.0-plugins-bad ffmpeg; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends does not name $needed: $depends"
done

say "apt-get install $deb"
installed=yes
apt_get install --no-install-recommends "$deb" >"$work/install.log" 2>&1 || { tail -n 30 "$work/install.log" >&2; fail "apt could not install the package"; }
dpkg -L "$name" >"$work/files"

icons=/usr/share/icons/hicolor
expected=(/usr/bin/lumavo /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml
          $icons/scalable/apps/$app_id.svg)
for size in 16 32 48 128 256; do expected+=("$icons/${size}x$size/apps/$app_id.png"); done
for file in "${expected[@]}"; do
  grep -qx "$file" "$work/files" || fail "the package does not hold $file"
  [ -f "$file" ] || fail "$file is not installed"
done
for size in 16 32 48 128 256; do
  got="$(/usr/bin/identify -format '%m %wx%h' "$icons/${size}x$size/apps/$app_id.png")"
  [ "$got" = "PNG ${size}x$size" ] || fail "the ${size}x$size icon is $got"
done
[ "$(command -v lumavo)" = /usr/bin/lumavo ] || fail "lumavo on PATH is $(command -v lumavo || echo nothing)"

desktop=/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
appstreamcli validate --no-net /usr/share/metainfo/$app_id.metainfo.xml >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli rejects the metainfo"; }
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = lumavo ] && [ "$(entry Icon)" = "$app_id" ] && [ "$(entry StartupWMClass)" = "$app_id" ] ||
  fail "the desktop entry's Exec/Icon/StartupWMClass are $(entry Exec)/$(entry Icon)/$(entry StartupWMClass)"

say "starting /usr/bin/lumavo under a private X server"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
mkdir -p "$work/home"
HOME="$work/home" XDG_RUNTIME_DIR="" /usr/bin/lumavo </dev/null >"$work/lumavo.log" 2>&1 &
program=$!
main_window() { shown_window Lumavo; }
has_main_window() { [ -n "$(main_window)" ]; }
wait_for 120 has_main_window || { cat "$work/lumavo.log" >&2; fail "no window titled \"Lumavo\" appeared"; }
line="$(main_window)"
say "window: $line"
# The desktop matches the window to the entry by its class, which the program sets to its identifier.
grep -qF "(\"$app_id\" \"$app_id\")" <<<"$line" || fail "the window's class is not ($app_id $app_id): $line"

window="$(awk '{print $1}' <<<"$line")"
/usr/bin/python3 - "$window" <<'PY'
import sys
from Xlib import X, display, protocol
d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1], 16))
event = protocol.event.ClientMessage(window=w, client_type=d.intern_atom("WM_PROTOCOLS"),
                                     data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
w.send_event(event, event_mask=X.NoEventMask)
d.flush()
PY
gone() { ! kill -0 "$program" 2>/dev/null; }
wait_for 60 gone || fail "the program did not end after its window was closed"
status=0
wait "$program" || status=$?
program=""
[ "$status" -eq 0 ] || { cat "$work/lumavo.log" >&2; fail "the program ended with status $status"; }

say "apt-get purge $name"
apt_get purge "$name" >"$work/purge.log" 2>&1 || { tail -n 30 "$work/purge.log" >&2; fail "apt could not remove the package"; }
installed=""
state="$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)"
case "$state" in ""|*" not-installed") ;; *) fail "dpkg still knows $name: $state" ;; esac
left=()
while IFS= read -r path; do
  [ -d "$path" ] && continue  # folders such as /usr/bin belong to others too
  [ -e "$path" ] && left+=("$path")
done <"$work/files"
[ "${#left[@]}" -eq 0 ] || fail "left behind after removal: ${left[*]}"
say "ok: $(basename "$deb") installs, its window opens and closes, and it removes cleanly"
