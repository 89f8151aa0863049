#!/usr/bin/env bash
# Debian's package checker on the packages the build's package target made (the program's and its debug
# symbols'): fails on any error or warning; the pedantic and informational remarks are shown, not judged.
# Usage: lintian.sh <build folder>
set -euo pipefail
build="$(realpath "${1:?usage: lintian.sh <build folder>}")"
fail() { printf 'lintian: FAIL: %s\n' "$*" >&2; exit 1; }

shopt -s nullglob
packages=("$build"/lumavo_*.deb "$build"/lumavo-dbgsym_*.ddeb)
[ "${#packages[@]}" -eq 2 ] || fail "expected lumavo_*.deb and lumavo-dbgsym_*.ddeb in $build, found: ${packages[*]:-none}"
command -v lintian >/dev/null || fail "no lintian on PATH: run tools/setup.sh"
status=0
lintian --pedantic --info --display-experimental --fail-on error,warning "${packages[@]}" || status=$?
[ "$status" -eq 0 ] || fail "lintian found errors or warnings in ${packages[*]##*/} (above)"
printf 'lintian: no error and no warning in %s\n' "${packages[*]##*/}"
