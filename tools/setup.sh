#!/usr/bin/env bash
# Installs what building and testing Lumavo needs on a Debian 12 machine: the Debian packages and the
# web build's npm packages. Safe to run again: it only acts on what is missing, and then says so in one
# line per step. Never reads standard input.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { printf 'setup: %s\n' "$*"; }
fail() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

packages=(
  build-essential cmake ninja-build pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev libbrotli-dev brotli
  nlohmann-json3-dev libre2-dev liburiparser-dev libfmt-dev libgtest-dev googletest libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick ffmpeg openssl bubblewrap xdg-dbus-proxy
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-gl
  gstreamer1.0-plugins-bad python3-xlib libx11-dev fonts-wqy-microhei
  librsvg2-bin desktop-file-utils appstream dpkg-dev lintian
  # What Debian's node 18 loads from /usr/share/nodejs: the web build's test under that node needs them.
  node-acorn node-cjs-module-lexer node-undici
  libclang-rt-14-dev  # libFuzzer, the engine of tests/fuzz
  clang-format  # tools/check-format.sh: the layout of the C++ files
)

# The oldest Node.js the web build's tools run on (web/package.json's engines): Debian 12's own is 18.20.
node_min=18.20
node_old() {  # true when the node on PATH is older than node_min
  local found
  found="$(node --version | sed -n 's/^v\([0-9]*\.[0-9]*\).*/\1/p')"
  [ -z "$found" ] || [ "$(printf '%s\n' "$node_min" "$found" | sort -V | head -n 1)" != "$node_min" ]
}
too_old() { fail "node $(node --version) at $(command -v node) is older than the web build needs: Node.js $node_min or later"; }
if command -v node >/dev/null 2>&1; then
  node_old && too_old
  command -v npm >/dev/null 2>&1 || packages+=(npm)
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
  # Root is needed only here, to install what is missing.
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    fail "missing Debian packages: ${missing[*]}
  Install them as root (apt-get install ${missing[*]}), or run this again as root or with sudo."
  fi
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

command -v node >/dev/null 2>&1 || fail "no node on PATH after installing nodejs"
node_old && too_old
say "node $(node --version), npm $(npm --version)"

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
