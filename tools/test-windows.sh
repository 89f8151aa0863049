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

# Wine keeps its own state in the build folder. Its server and its background services are started first,
# with their output going nowhere: started by the first test, they would hold that test's output pipe open
# and keep ctest waiting.
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
  wineboot --init >/dev/null 2>&1 </dev/null
  step "wine prefix made"
fi
wineserver -p >/dev/null 2>&1 </dev/null || true  # fails when one is running already, which serves as well
wineboot >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine needs an X display for top-level windows: the backend's tests open theirs on a private Xvfb, one test
# at a time (they are RUN_SERIAL); the rest run four at a time.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure --parallel 4 "$@"
step "tests done"
