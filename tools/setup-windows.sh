#!/usr/bin/env bash
# Installs what the Windows cross build needs: the mingw-w64 compiler, wine to run its tests, pefile to read
# the executable's resources, the libraries Debian ships no mingw build of (re2, brotli and uriparser from
# Debian's own source packages, gtest from /usr/src/googletest), built into <build>/deps, and the WebView2 SDK
# (NuGet's Microsoft.Web.WebView2, restored by the .NET SDK and checked against its pinned hash), whose
# headers, x64 loader and licence go to <build>/deps/webview2. Each part is redone only when its version or
# this script changes, so a second run does nothing. Never reads standard input.
#
#   tools/setup-windows.sh [build-folder]     (default: build-windows)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-windows}")"  # absolute: the restore runs in another folder
deps="$build/deps"
toolchain="$root/cmake/mingw-w64.cmake"

say() { printf 'setup-windows: %s\n' "$*"; }
fail() { printf 'setup-windows: error: %s\n' "$*" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo -n)
else
  fail "not root and no sudo: run this as root"
fi

packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64 python3-pefile python3-six unicode-data dpkg-dev perl imagemagick cmake ninja-build xvfb xauth nsis
  librsvg2-bin
)

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
run_quietly() {  # runs a command with its output kept aside, shown only when it fails
  if ! "$@" </dev/null >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "failed: $*"
  fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

# apt-get source needs source lines for the release and for its security updates: re2 and brotli are built
# from them, and a flaw fixed in Debian must reach the Windows build too (the highest version is taken, and a
# new one rebuilds). Ours name only the suites that no other source line names.
src_list=/etc/apt/sources.list.d/lumavo-deb-src.sources
src_suites() {  # the suites named by deb-src lines other than ours, one a line
  local files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] && files+=("$f")
  done
  [ "${#files[@]}" -gt 0 ] || return 0
  awk '
    FNR == 1 { if (src) print suites; src = 0; suites = "" }
    FILENAME ~ /\.list$/ { if ($1 == "deb-src") { i = 2; if ($i ~ /^\[/) while ($i !~ /\]$/) i++; print $(i + 2) }; next }
    /^[[:space:]]*$/ { if (src) print suites; src = 0; suites = ""; next }
    $1 == "Types:" && /deb-src/ { src = 1 }
    $1 == "Suites:" { $1 = ""; suites = $0 }
    END { if (src) print suites }
' "${files[@]}" | tr ' ' '\n' | sed '/^$/d' | sort -u
}
named="$(src_suites)"
stanzas=""
if ! grep -qx bookworm <<<"$named"; then
  stanzas+=$'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\n'
  stanzas+=$'Components: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
fi
if ! grep -qx bookworm-security <<<"$named"; then
  [ -z "$stanzas" ] || stanzas+=$'\n'
  stanzas+=$'Types: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\n'
  stanzas+=$'Components: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
fi
need_update=0
if [ -n "$stanzas" ] && [ "$(cat "$src_list" 2>/dev/null)" != "${stanzas%$'\n'}" ]; then
  say "writing $src_list (Debian bookworm sources, with its security updates)"
  printf '%s' "$stanzas" | "${as_root[@]}" tee "$src_list" >/dev/null
  need_update=1
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" -eq 1 ]; then
  say "apt-get update"
  run_quietly "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
fi
if [ "${#missing[@]}" -eq 0 ]; then
  say "Debian packages: all ${#packages[@]} present"
else
  say "apt-get install ${missing[*]}"
  run_quietly "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$deps/src"
script_hash="$(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -c1-16)"  # the contents, not the names

# The candidate source version of a package, e.g. "20220601+dfsg-1".
source_version() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# fetch <package>: unpacks Debian's source package under deps/src and prints its folder.
fetch() {
  local package="$1" version dir
  version="$(source_version "$package")"
  [ -n "$version" ] || fail "no Debian source package $package (is a deb-src line present?)"
  dir="$deps/src/$package-${version%-*}"
  # A security update keeps the upstream version, and so the folder's name: the Debian version unpacked
  # there is recorded beside it, and another one is unpacked afresh.
  if [ ! -d "$dir" ] || [ "$(cat "$dir.debian-version" 2>/dev/null)" != "$version" ]; then
    rm -rf "$dir"
    (cd "$deps/src" && run_quietly apt-get source -qq --only-source "$package=$version")
    [ -d "$dir" ] || fail "apt-get source $package did not unpack into $dir"
    printf '%s\n' "$version" >"$dir.debian-version"
  fi
  printf '%s\n' "$dir"
}

# cmake_install <name> <source folder> <cmake options...>: configures, builds and installs into deps.
cmake_install() {
  local name="$1" src="$2"
  shift 2
  local work="$deps/build/$name"
  rm -rf "$work"
  run_quietly cmake -S "$src" -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF "$@"
  run_quietly cmake --build "$work"
  run_quietly cmake --install "$work"
}

# up_to_date <name> <key>: true when <name> was installed from exactly <key>.
up_to_date() { [ -f "$deps/stamps/$1" ] && [ "$(cat "$deps/stamps/$1")" = "$2" ]; }
stamp() { mkdir -p "$deps/stamps" && printf '%s\n' "$2" >"$deps/stamps/$1"; }

# re2: Debian's source leaves out the generated tables; they are made from unicode-data's files (the
# source's own patch points its script there) and by its Perl script.
key="re2 $(source_version re2) $script_hash"
if up_to_date re2 "$key"; then
  say "re2: up to date"
else
  say "re2: building $(source_version re2) for mingw"
  start=$SECONDS
  src="$(fetch re2)"
  (
    cd "$src"
    for table in casefold groups; do
      [ -f "re2/unicode_$table.cc" ] || /usr/bin/python3 "re2/make_unicode_$table.py" >"re2/unicode_$table.cc"
    done
    [ -f re2/perl_groups.cc ] || perl re2/make_perl_groups.pl >re2/perl_groups.cc
  ) || fail "re2: could not make its Unicode and Perl tables"
  cmake_install re2 "$src" -DRE2_BUILD_TESTING=OFF
  stamp re2 "$key"
  say "re2: done in $((SECONDS - start)) s"
fi

key="brotli $(source_version brotli) $script_hash"
if up_to_date brotli "$key"; then
  say "brotli: up to date"
else
  say "brotli: building $(source_version brotli) for mingw"
  start=$SECONDS
  src="$(fetch brotli)"
  cmake_install brotli "$src" -DBROTLI_DISABLE_TESTS=ON
  stamp brotli "$key"
  say "brotli: done in $((SECONDS - start)) s"
fi

key="uriparser $(source_version uriparser) $script_hash"
if up_to_date uriparser "$key"; then
  say "uriparser: up to date"
else
  say "uriparser: building $(source_version uriparser) for mingw"
  start=$SECONDS
  src="$(fetch uriparser)"
  cmake_install uriparser "$src" -DURIPARSER_BUILD_DOCS=OFF -DURIPARSER_BUILD_TESTS=OFF -DURIPARSER_BUILD_TOOLS=OFF \
    -DURIPARSER_BUILD_WCHAR_T=OFF
  stamp uriparser "$key"
  say "uriparser: done in $((SECONDS - start)) s"
fi

gtest_version="$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)"
[ -n "$gtest_version" ] || fail "googletest is not installed (tools/setup.sh installs it)"
key="gtest $gtest_version $script_hash"
if up_to_date gtest "$key"; then
  say "gtest: up to date"
else
  say "gtest: building $gtest_version for mingw"
  start=$SECONDS
  cmake_install gtest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  stamp gtest "$key"
  say "gtest: done in $((SECONDS - start)) s"
fi

# The WebView2 SDK. Its version and the package's hash are pinned in tools/webview2-sdk/sdk.csproj alone; the
# .NET SDK's restore fetches the package into <build>/nuget-packages, and nothing of it goes into the repository.
sdk_project="$root/tools/webview2-sdk/sdk.csproj"
pinned() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" "$sdk_project"; }
wv2_version="$(pinned WebView2Version)"
wv2_sha512="$(pinned WebView2Sha512)"
[ -n "$wv2_version" ] && [ -n "$wv2_sha512" ] || fail "$sdk_project: no WebView2Version or WebView2Sha512"
key="webview2 $wv2_version $wv2_sha512 $script_hash"
wv2="$deps/webview2"
if up_to_date webview2 "$key" && [ -f "$wv2/include/WebView2.h" ]; then
  say "WebView2 SDK $wv2_version: up to date"
else
  command -v dotnet >/dev/null 2>&1 || fail "the .NET SDK (dotnet) is needed to restore the WebView2 SDK from NuGet"
  say "WebView2 SDK: restoring Microsoft.Web.WebView2 $wv2_version"
  packages_dir="$build/nuget-packages"
  DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    run_quietly dotnet restore "$sdk_project" --packages "$packages_dir" \
    -p:BaseIntermediateOutputPath="$build/webview2-sdk/obj/"
  package="$packages_dir/microsoft.web.webview2/$wv2_version"
  nupkg="$package/microsoft.web.webview2.$wv2_version.nupkg"
  [ -f "$nupkg" ] || fail "the restore left no $nupkg"
  # NuGet's form of the hash: SHA-512 of the package file, in Base64.
  actual="$(/usr/bin/python3 -c 'import base64, hashlib, sys
print(base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$nupkg")"
  [ "$actual" = "$wv2_sha512" ] ||
    fail "Microsoft.Web.WebView2 $wv2_version: the package's SHA-512 is $actual, pinned is $wv2_sha512"
  rm -rf "$wv2"
  mkdir -p "$wv2/include" "$wv2/x64"
  cp "$package/build/native/include/WebView2.h" "$wv2/include/"
  cp "$package/build/native/x64/WebView2Loader.dll" "$wv2/x64/"
  cp "$package/LICENSE.txt" "$wv2/"
  # WebView2.h includes "EventToken.h"; mingw-w64 ships the same header as eventtoken.h.
  printf '#include <eventtoken.h>\n' >"$wv2/include/EventToken.h"
  stamp webview2 "$key"
  say "WebView2 SDK $wv2_version: sha512 $actual"
fi
