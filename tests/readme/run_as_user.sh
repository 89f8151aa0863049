#!/usr/bin/env bash
# The README's run command, run by a normal user made for this test: a copy of the repository in the
# user's home, `./run` under an X server of this test's own. Passes when the catalogue window "Lumavo"
# shows the sample lessons (the sample server answered the catalogue and the five posters, and the
# window's card area is drawn), and the program and the sample server end cleanly when the window is
# closed. Needs root to make the user (CI runs as root); exits 77 (skipped) otherwise.
#
#   run_as_user.sh [SCREENSHOT_DIR]     # leaves readme-run.png there
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)"
shots="${1:-}"
say() { printf 'run_as_user: %s\n' "$*"; }
fail() { printf 'run_as_user: error: %s\n' "$*" >&2; exit 1; }
# shellcheck source=../lib/x11.sh
source "$root/tests/lib/x11.sh"

if [ "$(id -u)" -ne 0 ]; then
  say "skipped: making a user needs root"
  exit 77
fi
[ -d "$root/web/node_modules" ] || fail "web/node_modules is missing: run tools/setup.sh first"

user="lumavo-try-$$"
work="$(mktemp -d)"
display=""
xvfb=""
runner=""
# Processes of the user that still run (ended ones waiting for their parent to collect them do not count).
running() { ps -o pid=,stat=,args= -u "$user" | awk '$2 !~ /^Z/' || true; }
cleanup() {
  # Whatever of the run is left (only this user's processes), then the X server and the user.
  if id "$user" >/dev/null 2>&1; then
    pkill -KILL -u "$user" 2>/dev/null || true
    for _ in $(seq 50); do [ -n "$(running)" ] || break; sleep 0.1; done
    userdel --remove "$user" 2>/dev/null || userdel "$user" || true
  fi
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- the user and their copy: the sources and the installed npm packages, no build folders ---
useradd --create-home --shell /bin/bash "$user"
home="$(getent passwd "$user" | cut -d: -f6)"
copy="$home/lumavo"
mkdir "$copy"
tar -C "$root" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$copy" -xf -
chown -R "$user:" "$copy"
say "user $user, copy in $copy"

# --- an X server of the test's own, on the first free display ---
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -ac 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 30 number <"$work/displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$number"
say "X server on $display"

# --- the README's run command, as the user, with no standard input ---
runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
  PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 CI="${CI:-true}" DISPLAY="$display" \
  bash -c 'cd "$1" && exec ./run' run "$copy" </dev/null >"$work/run.log" 2>&1 &
runner=$!
log="$copy/build-demo/sample-server.log"

# Waits up to $1 seconds for a condition while the run is still going.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do
    "$@" && return 0
    kill -0 "$runner" 2>/dev/null || { cat "$work/run.log" >&2; fail "./run ended early"; }
    sleep 0.2
  done
  return 1
}
lumavo_window() { DISPLAY="$display" shown_window Lumavo | awk '{print $1}'; }
window_shown() { [ -n "$(lumavo_window)" ]; }
posters_served() { [ "$(grep -c '^GET /media/[^ ]*\.jpg 200$' "$log" 2>/dev/null)" -ge 5 ]; }

say "waiting for ./run (set-up, the demo build, the sample server, the window)"
wait_for 1500 window_shown || { tail -n 30 "$work/run.log" >&2; fail "no window titled \"Lumavo\""; }
window="$(lumavo_window)"
say "window \"Lumavo\" $window; $(grep '^run: ' "$work/run.log" || true)"
wait_for 60 posters_served || { cat "$log" >&2; fail "the sample server did not serve the catalogue and five posters"; }
grep -qx 'GET /getAllLessons 200' "$log" || { cat "$log" >&2; fail "no catalogue request in the server's log"; }
say "server log: $(grep -c '^GET ' "$log") requests, $(grep -c '^GET /media/.*\.jpg 200$' "$log") posters"

# The card area (below the tab strip) holds the five posters: many colours where an empty list has a few.
shot="$work/window.png"
colours=0
for _ in $(seq 50); do
  DISPLAY="$display" import -window "$window" "$shot" 2>/dev/null &&
    colours="$(/usr/bin/convert "$shot" -crop 800x500+0+100 +repage -format %k info:)"
  [ "$colours" -ge 1000 ] && break
  sleep 0.2
done
[ -z "$shots" ] || [ ! -f "$shot" ] || { mkdir -p "$shots" && cp "$shot" "$shots/readme-run.png"; }
[ "$colours" -ge 1000 ] || fail "the card area shows $colours colours: no posters drawn"
say "card area: $colours colours"

# --- close the window as a window manager would; the program ends, and ./run ends its server ---
DISPLAY="$display" /usr/bin/python3 - "$window" <<'EOF'
import sys
from Xlib import X, display, protocol

d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1], 16))
protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
d.sync()
EOF
for _ in $(seq 150); do
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$runner" 2>/dev/null && fail "./run still running 30 s after the window was closed"
status=0
wait "$runner" || status=$?
[ "$status" -eq 0 ] || { tail -n 30 "$work/run.log" >&2; fail "./run ended with status $status"; }
# The engine's helper processes end on their own shortly after the program.
for _ in $(seq 50); do [ -n "$(running)" ] || break; sleep 0.2; done
left="$(running)"
[ -z "$left" ] || fail "processes of $user still running 10 s after ./run ended: $left"
grep -q '^listening' "$log" && ! grep -v '^listening\|^GET \|^HEAD \|^OPTIONS ' "$log" >&2 ||
  fail "the sample server wrote errors (above)"
say "passed: ./run ended with status 0 and left no process running"
