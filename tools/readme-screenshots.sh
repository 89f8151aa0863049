#!/usr/bin/env bash
# Refreshes the README's pictures from the tests' screenshots, shrunk into docs/: the catalogue window of
# the README's run command with the sample lessons (build/screenshots/readme-run.png, written by the
# readme_run_as_user test: `ctest --test-dir build -R readme_run_as_user`), and the player window playing
# a sample lesson (build/screenshots/player.png, written by player_test, which this runs).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target player_test
rm -f build/screenshots/player.png
build/tests/player_test --gtest_filter='Player.TheVideoElementBecomesAPlayerAndPlays'
mkdir -p docs
for pair in readme-run:catalogue player:player; do
  from="build/screenshots/${pair%%:*}.png"
  [ -f "$from" ] || { echo "readme-screenshots: no $from" >&2; exit 1; }
  # Half size, a palette of 128 colours, no metadata: a few kilobytes each.
  /usr/bin/convert "$from" -resize 50% -strip -colors 128 "PNG8:docs/${pair##*:}.png"
done
ls -l docs/catalogue.png docs/player.png
