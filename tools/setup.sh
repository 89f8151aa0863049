#!/usr/bin/env bash
# Installs what building and testing Lumavo needs on a Debian 12 machine: the Debian packages and the
# web build's npm packages. Safe to run again: it only acts on what is missing, and then says so in one
# line per step. Never reads standard input.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { printf 'setup: %s\n' "$*"; }
fail() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo -n)
else
  fail "not root and no sudo: run this as root"
fi

packages=(
  build-essential cmake ninja-build pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev libbrotli-dev brotli
  nlohmann-json3-dev libre2-dev libfmt-dev libgtest-dev googletest libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick ffmpeg openssl bubblewrap xdg-dbus-proxy
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-gl
  gstreamer1.0-plugins-bad python3-xlib libx11-dev fonts-wqy-microhei
  libclang-rt-14-dev  # libFuzzer, the engine of tests/fuzz
)

# A newer Node.js than Debian's may already be installed (the web build needs 20 or later).
node_major() { node --version 2>/dev/null | sed -n 's/^v\([0-9][0-9]*\)\..*/\1/p'; }
major="$(node_major)"
if [ -n "$major" ] && [ "$major" -ge 20 ] && command -v npm >/dev/null 2>&1; then
  say "node $(node --version) and npm $(npm --version) already on PATH"
else
  packages+=(nodejs npm)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
run_quietly() {  # runs a command with its output kept aside, shown only when it fails
  if ! "$@" </dev/null >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "failed: $*"
  fi
}

if [ "${#missing[@]}" -eq 0 ]; then
  say "Debian packages: all ${#packages[@]} present"
else
  say "apt-get update (missing: ${missing[*]})"
  run_quietly "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  unknown=()
  for p in "${missing[@]}"; do
    candidate="$(apt-cache policy "$p" 2>/dev/null | sed -n 's/^ *Candidate: *//p')"
    if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then unknown+=("$p"); fi
  done
  [ "${#unknown[@]}" -eq 0 ] || fail "no installable package named: ${unknown[*]}"
  say "apt-get install ${missing[*]}"
  run_quietly "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

major="$(node_major)"
if [ -z "$major" ] || [ "$major" -lt 20 ]; then
  say "warning: node ${major:+v$major }is older than 20; the web build needs Node.js 20 or later"
fi

# The web build's packages, exactly as locked. npm writes node_modules/.package-lock.json on every
# install, so it tells when node_modules last matched the lock file.
web="$root/web"
if [ ! -f "$web/package-lock.json" ]; then
  say "web: no package-lock.json yet, npm ci skipped"
elif [ -f "$web/node_modules/.package-lock.json" ] && [ ! "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  say "web: node_modules up to date"
else
  say "web: npm ci"
  (cd "$web" && run_quietly npm ci --no-audit --no-fund --loglevel=error)
  touch "$web/node_modules/.package-lock.json"
fi
