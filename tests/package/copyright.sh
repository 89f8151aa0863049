#!/usr/bin/env bash
# The copyright file the build wrote credits every package the pages depend on (web/package.json) that the
# program holds, with its version and the holders its own licence file names; video.js, which the player
# loads from the content network, is said to be fetched, not held.
# Usage: copyright.sh <copyright file> <web folder>
set -euo pipefail
copyright="${1:?usage: copyright.sh <copyright file> <web folder>}"
web="$(realpath "${2:?usage: copyright.sh <copyright file> <web folder>}")"
fail() { printf 'copyright: FAIL: %s\n' "$*" >&2; exit 1; }

grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
  fail "$copyright is not a machine-readable copyright file"
grep -qx 'License: Expat' "$copyright" || fail "$copyright has no Expat licence paragraph"
grep -q 'video.js 8.10.0.*not part of' "$copyright" || fail "$copyright does not say that video.js is fetched, not held"
packages="$(node -e 'for (const name of Object.keys(require(process.argv[1]).dependencies)) console.log(name)' "$web/package.json")" ||
  fail "cannot read the dependencies of $web/package.json"
[ -n "$packages" ] || fail "$web/package.json names no dependencies"
for package in $packages; do
  [ "$package" = video.js ] && continue
  version="$(node -p 'require(process.argv[1]).version' "$web/node_modules/$package/package.json")"
  grep -q "$version (npm package $package)" "$copyright" || fail "$copyright does not credit $package $version"
  holder="$(sed -n 's/^[[:space:]]*Copyright[[:space:]]*\((c)\|(C)\)\?[[:space:]]*//p' "$web/node_modules/$package/LICENSE" | head -n 1)"
  [ -n "$holder" ] || fail "$package's LICENSE names no holder"
  grep -qF "Copyright: $holder" "$copyright" || fail "$copyright does not name $package's holder \"$holder\""
  printf 'copyright: %s %s, %s\n' "$package" "$version" "$holder"
done
