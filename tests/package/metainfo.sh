#!/usr/bin/env bash
# The AppStream metadata as the build wrote it, checked by appstreamcli with every remark it can make, the
# pedantic ones included, and without the network (the addresses are checked for their form only). Any
# remark fails the test: appstreamcli itself passes a file with pedantic or informational ones.
# Usage: metainfo.sh <metainfo file>
set -euo pipefail
file="${1:?usage: metainfo.sh <metainfo file>}"
status=0
out="$(appstreamcli validate --pedantic --no-net --no-color "$file" 2>&1)" || status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "metainfo: FAIL: appstreamcli rejects $file" >&2; exit 1; }
if grep -Eq '^[EWIP]: ' <<<"$out"; then
  echo "metainfo: FAIL: appstreamcli has remarks on $file (above)" >&2
  exit 1
fi
