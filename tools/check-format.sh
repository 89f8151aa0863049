#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says; changes nothing. Lists each place that
# differs and exits non-zero when there is one. To fix a file: clang-format -i FILE.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The layout depends on the formatter's version: the style is measured against Debian 12's clang-format 14.
want=14
formatter="$(command -v "clang-format-$want" || command -v clang-format || true)"
[ -n "$formatter" ] || { echo "check-format: clang-format $want is not installed (tools/setup.sh installs it)" >&2; exit 2; }
found="$("$formatter" --version | sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p')"
[ "$found" = "$want" ] || { echo "check-format: $formatter is version ${found:-unknown}, the style is kept with $want" >&2; exit 2; }

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp')
if "$formatter" --style=file --dry-run --Werror "${files[@]}"; then
  echo "check-format: ${#files[@]} files laid out as .clang-format says"
else
  echo "check-format: files above differ from .clang-format; clang-format -i FILE lays one out" >&2
  exit 1
fi
