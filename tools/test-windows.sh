#!/usr/bin/env bash
# Cross-builds the Windows program and its unit tests into build-windows/ and runs the tests under wine.
# Needs the Linux build in build/ for the pack_assets tool (./test makes it first). Arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="$root/build-windows"

step() { printf 'test-windows: %s (%s s)\n' "$1" "$SECONDS"; }

"$root/tools/setup-windows.sh" "$build"
step "dependencies ready"

cmake --build build --target pack_assets >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DLUMAVO_PACK_ASSETS="$root/build/tools/pack_assets/pack_assets" -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build "$build"
step "built"

# Wine needs an X display for top-level windows, and wine's desktop process takes the display it is started
# with: so a private Xvfb comes first (the server picks a free display and names it), then wine's server and
# its background services, with their output going nowhere: started by the first test, they would hold that
# test's output pipe open and keep ctest waiting. Wine keeps its own state in the build folder.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 </dev/null &
xvfb=$!
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; kill "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$display_file" ] || { echo "test-windows: Xvfb named no display" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
wineserver -k >/dev/null 2>&1 </dev/null || true  # a server left from another display would serve the wrong one
wineserver -w >/dev/null 2>&1 </dev/null || true
if [ ! -d "$WINEPREFIX" ]; then
  wineboot --init >/dev/null 2>&1 </dev/null
  step "wine prefix made"
fi
wineserver -p >/dev/null 2>&1 </dev/null || true  # fails when one is running already, which serves as well
wineboot >/dev/null 2>&1 </dev/null
# The tests that open windows run one at a time (they are RUN_SERIAL); the rest four at a time.
ctest --test-dir "$build" --output-on-failure --parallel 4 "$@"
step "tests done"
