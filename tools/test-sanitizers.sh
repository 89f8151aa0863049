#!/usr/bin/env bash
# Builds the C++ a second time with AddressSanitizer and UndefinedBehaviorSanitizer (any finding aborts) in
# build-asan/ and runs the unit and engine tests on that build. The engine's own processes are separate
# programs and stay uninstrumented. Leak detection is on for the tests that start no process; LeakSanitizer
# cannot stop the world while a child of ours runs under it, so it is off for the rest. The fuzz targets are
# built in the same folder (tools/test-fuzz.sh runs them).
#
#   tools/test-sanitizers.sh                          builds and runs the tests
#   tools/test-sanitizers.sh --build-only [ARGS]      configures and builds only (ARGS go to cmake --build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-asan
flags="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# Tools of ours that run during the build (the asset packer) are instrumented too; their leaks are not
# what this run looks for.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" -DLUMAVO_WITH_BENCH=OFF \
  -DLUMAVO_FUZZ=ON >/dev/null
if [ "${1:-}" = "--build-only" ]; then
  shift
  exec cmake --build "$build" "$@"
fi
cmake --build "$build"
built=$(date +%s)

# Test cases that start no process of ours or anyone's (each test case is its own ctest test). Up to four run at
# a time; the engine tests still run alone (RUN_SERIAL).
leak_free='^(AssetTable|RequestKey|ResolveAsset|ContentType|Serve|Dispatcher|SendMessage|NotifyRefreshDatas|Replies|VideoInfoJson|lumavo_(test_)?assets(_odd)?)\.'
status=0
ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=0/detect_leaks=1}" \
  ctest --test-dir "$build" --output-on-failure --parallel 4 -R "$leak_free" || status=1
# The page, package, README and include-rule tests build or run no C++ of ours that this build instruments (the
# README's development loop makes a build of its own).
ctest --test-dir "$build" --output-on-failure --parallel 4 \
  -E "$leak_free|^(web_unit|web_node18|readme_run_as_user|readme_run_port_taken|deb_made|deb_lintian|deb_copyright|deb_package|appstream_metainfo|include_rules)$|^DevLoopReadme\." ||
  status=1

echo "sanitizers: build $((built - start)) s, tests $(( $(date +%s) - built )) s"
exit "$status"
