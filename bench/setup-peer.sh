#!/usr/bin/env bash
# Installs the bench's peer: Debian's Chromium, run in app mode beside Lumavo and the bare engine, and the
# NSS tools that trust the sample server's certificate in its fresh profile. Only bench/run calls this.
set -euo pipefail
packages=(chromium libnss3-tools)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { echo "bench: install ${missing[*]} as root for the Chromium peer" >&2; exit 1; }
  as_root=(sudo -n)
fi
echo "bench: apt-get install ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
