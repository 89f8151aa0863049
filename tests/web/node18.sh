#!/usr/bin/env bash
# Builds the pages and runs their tests under Debian 12's own Node.js 18, unpacked from Debian's packages
# into a temporary folder (the node on PATH stays as it is), and checks that the build is byte for byte
# the one the node on PATH makes. Needs web/node_modules (tools/setup.sh) and the Debian package lists.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
web="$root/web"
fail() { printf 'test-node18: error: %s\n' "$*" >&2; exit 1; }

[ -d "$web/node_modules" ] || fail "web/node_modules is missing: run tools/setup.sh first"

# The newest 18.x Debian offers (bookworm-security ahead of bookworm); libnode108 comes in the same version.
version="$(apt-cache madison nodejs | awk -F' *[|] *' '$2 ~ /^18\./ { print $2 }' | sort -V | tail -n 1)"
[ -n "$version" ] || fail "Debian's package lists offer no nodejs 18.x (apt-get update?)"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/debs" "$tmp/node18"
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  # apt downloads as _apt when run as root.
  chmod 755 "$tmp"
  chown _apt "$tmp/debs"
fi
(cd "$tmp/debs" && apt-get download -q "nodejs=$version" "libnode108=$version" >/dev/null) ||
  fail "apt-get download nodejs=$version libnode108=$version failed"
for deb in "$tmp"/debs/*.deb; do dpkg -x "$deb" "$tmp/node18"; done

node18_bin="$tmp/node18/usr/bin"
# Runs a command with Debian's node 18 first on PATH, as npm runs a package script.
with_node18() {
  env PATH="$node18_bin:$web/node_modules/.bin:$PATH" LD_LIBRARY_PATH="$tmp/node18/usr/lib/x86_64-linux-gnu" "$@"
}
with_path_node() { env PATH="$web/node_modules/.bin:$PATH" "$@"; }
script() { node -p 'require(process.argv[1]).scripts[process.argv[2]]' "$web/package.json" "$1"; }

found="$(with_node18 node --version)"
[ "$found" = "v${version%%+*}" ] || fail "the unpacked node says $found, expected v${version%%+*}"
printf 'test-node18: node %s (Debian %s) against node %s on PATH\n' "$found" "$version" "$(node --version)"

cd "$web"
build="$(script build) --outDir"
for who in node18 path_node; do
  printf 'test-node18: %s: %s %s\n' "$who" "$build" "$tmp/site-$who"
  "with_$who" sh -c "$build \"\$1\" --emptyOutDir --logLevel warn" build "$tmp/site-$who" ||
    fail "the web build failed under $who"
done
diff -r "$tmp/site-node18" "$tmp/site-path_node" >&2 || fail "the builds under node 18 and $(node --version) differ"
printf 'test-node18: both builds identical: %s\n' "$(cd "$tmp/site-node18" && find . -type f | sort | tr '\n' ' ')"

printf 'test-node18: node18: %s\n' "$(script test)"
with_node18 sh -c "$(script test)" || fail "the page tests failed under node $found"
printf 'test-node18: passed\n'
