#!/usr/bin/env bash
# The include rules, checked: which folder may include which libraries' headers and which of our folders. A
# backend's headers are its own (its tests may include them); the portable core includes no platform header.
# Prints every include that breaks a rule, with the rule, and fails if there is one.
#
#   tools/test-includes.sh [ROOT]
set -euo pipefail
root="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)"
cd "$root"

# included (extended regex on the include's text) ;; files that may include it (regex on the path) ;; why.
# The first rule whose left side matches an include decides it.
rules=(
  '^<(gtk|gdk|webkit2|jsc)/ ;; ^(shell/gtk|tests/engine|tests/harness|bench)/ ;; GTK and WebKit stay in the GTK backend (and the programs that drive the engine: engine tests, their harness, benchmarks)'
  '^<(glib[-a-z]*\.h|gio/|gobject/|libsoup/) ;; ^(shell/gtk/|shell/glib/gptr\.hpp$|shell/posix/system\.cpp$|tools/sample_server/|tests/(engine|harness|sample_server)/|bench/) ;; GLib in the GTK backend, the one handle header, the user folders of the POSIX system layer, and the GLib programs (sample server, engine tests and harness, benchmarks)'
  '^<X11/ ;; ^(shell/gtk|tests/(engine|harness|exe|shell)|bench)/ ;; X11 in the GTK backend and the tests of what it does with it'
  '^<(windows|winbase|winuser|shlobj|shellapi|objbase|combaseapi|knownfolders|wrl/|WebView2) ;; ^(shell/win32|host/win32|tests/windows)/ ;; the Windows API in the Windows folders'
  '^<(unistd|spawn|poll|fcntl|pwd|dlfcn|sys/) ;; ^(shell/posix|host/posix|shell/gtk|tests|tools|bench)/ ;; POSIX system calls in the POSIX folders (the portable core and the host commands have none)'
  '^<uriparser/ ;; ^shell/url\.cpp$ ;; the URL parser stays behind shell/url.hpp'
  '^"shell/gtk/ ;; ^(shell/gtk|tests)/ ;; the GTK backend'"'"'s headers are its own'
  '^"shell/win32/support\.hpp" ;; ^(shell/win32|host/win32|tests)/ ;; the Windows platform'"'"'s support header is for Windows code'
  '^"shell/win32/ ;; ^(shell/win32|tests)/ ;; the Windows backend'"'"'s headers are its own'
  '^"shell/services/ ;; ^(shell/services/|shell/application\.(hpp|cpp)$|tests/) ;; the page services are rows of the application'"'"'s table: the bridge, the rest of the core and the backends reach none of them'
  '^"shell/application\.hpp" ;; ^(shell/application\.cpp$|tests/) ;; the application is seen by services through ServiceHost and by backends through PlatformDelegate; only its own file and the tests that drive it include it'
  '^"(host|tests|tools|bench)/ ;; ^(host|tests|tools|bench)/ ;; the shell includes nothing of the host, the tests, the tools or the benchmarks'
  '^"(tests|bench)/ ;; ^(tests|bench)/ ;; nothing of ours includes the tests'"'"' or the benchmarks'"'"' code'
)

# Every C++ source and header of ours (web/ holds none; its node_modules would be slow to walk).
mapfile -t files < <(find shell host tools tests bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) | sort)
[ "${#files[@]}" -gt 0 ] || { echo "test-includes: no sources under $root" >&2; exit 1; }

broken=0
while IFS= read -r line; do
  file="${line%%:*}"
  rest="${line#*:}"
  number="${rest%%:*}"
  included="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"][^>"]*[>"]).*/\1/' <<<"${rest#*:}")"
  for rule in "${rules[@]}"; do
    pattern="${rule%% ;; *}"
    rest_rule="${rule#* ;; }"
    allowed="${rest_rule%% ;; *}"
    why="${rest_rule#* ;; }"
    [[ "$included" =~ $pattern ]] || continue
    if ! [[ "$file" =~ $allowed ]]; then
      printf '%s:%s: %s: %s\n' "$file" "$number" "$included" "$why"
      broken=$((broken + 1))
    fi
    break
  done
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "${files[@]}")

if [ "$broken" -ne 0 ]; then
  echo "test-includes: $broken include(s) break the rules above" >&2
  exit 1
fi
echo "test-includes: ${#files[@]} files, ${#rules[@]} rules, none broken"
