#!/usr/bin/env bash
# Builds the fuzz targets (AddressSanitizer + UndefinedBehaviorSanitizer, coverage-guided by libFuzzer) in
# build-asan/ (the sanitizer build's folder) and runs each for SECONDS (default 60). Prints per target: executions, coverage reached (edge
# counters hit, features, corpus size) and findings. Exits non-zero on any finding; each finding's input is
# kept in build-asan/fuzz-findings/<target>/ and replays with `build-asan/tests/fuzz/<target>_fuzz FILE`.
#
#   tools/test-fuzz.sh [SECONDS]        FUZZ_JOBS=N runs N targets at a time (default 1)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
jobs="${FUZZ_JOBS:-1}"
build="$root/build-asan"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: tools/test-fuzz.sh [SECONDS]" >&2; exit 2; }

# The sanitizer build folder holds the fuzz targets beside the tests; configured as tools/test-sanitizers.sh does.
"$root/tools/test-sanitizers.sh" --build-only --target lumavo_fuzz

targets=(bridge args assets url video_info)
export ASAN_OPTIONS="detect_stack_use_after_return=0:handle_abort=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_target() {
  local t="$1" work="$build/fuzz-corpus/$1" findings="$build/fuzz-findings/$1" log="$build/fuzz-logs/$1.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  rm -f "$findings"/*
  # The committed seeds are read, never written; what the run learns goes into the build folder.
  "$build/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" "$work" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

status=0
printf '%-12s %14s %10s %10s %8s %9s\n' target executions edges features corpus findings
for t in "${targets[@]}"; do
  log="$build/fuzz-logs/$t.log"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  cov="$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -n 1 || true)"
  read -r _ edges _ features _ corpus <<<"${cov:-x - x - x -}"
  found=$(find "$build/fuzz-findings/$t" -type f | wc -l)
  printf '%-12s %14s %10s %10s %8s %9s\n' "$t" "${execs:-?}" "$edges" "$features" "$corpus" "$found"
  if [ "$found" -ne 0 ] || [ -z "$execs" ]; then status=1; fi
done
for t in "${targets[@]}"; do
  if [ -n "$(find "$build/fuzz-findings/$t" -type f)" ] || ! grep -q '^stat::number_of_executed_units' "$build/fuzz-logs/$t.log"; then
    echo "--- $t: $(find "$build/fuzz-findings/$t" -type f | head -n 3 | tr '\n' ' ')"
    grep -E 'ERROR|SUMMARY|property failed|^    #[0-9] ' "$build/fuzz-logs/$t.log" | head -n 30
  fi
done
exit "$status"
