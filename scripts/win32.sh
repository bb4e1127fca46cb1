#!/usr/bin/env bash
# The 32-bit Windows build and its tests under Wine, from a fresh machine:
# installs the cross compiler and Wine (scripts/packages/win32.txt, after
# enabling the i386 architecture that wine32 needs), cross-builds
# ClientNetwork.dll with its import library and the test programs in
# build/win32, checks that the DLL needs only the system's own DLLs, and runs
# the tests with CTest under Wine in a prefix of the build tree. Linux-side
# peers of the tests (the reference server, the proxies, the HTTP server) come
# from a Linux build of the tools (CN_WIN32_HOST_BUILD, else build/win32-host)
# and from Debian.
#   bash scripts/win32.sh              build and test in build/win32
#   bash scripts/win32.sh --build-only the build alone (./run.sh release uses it)
# CN_WIN32_BUILD (a build folder) and CN_WIN32_CMAKE_ARGS (more options of
# the configure step) make another build of it, as the release's.
set -euo pipefail
build_only=0
[ "${1:-}" = "--build-only" ] && build_only=1
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${CN_JOBS:-$(nproc)}
start=$(date +%s)
stage() { printf '\n==== win32: %s ====\n' "$*"; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

stage "packages"
bash scripts/setup.sh  # the Linux build and the peers
# wine32 is an i386 package.
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
bash scripts/setup.sh scripts/packages/win32.txt

build=${CN_WIN32_BUILD:-$root/build/win32}
# A Linux build of this tree for the peers: the caller's when it has one
# configured (the test command passes its release build), else our own.
host=${CN_WIN32_HOST_BUILD:-$root/build/win32-host}
src=$root/build/win32-src
mkdir -p "$build" "$host" "$src"

stage "sources of dependencies Debian ships for Linux only (tinyxml2, cpp-httplib)"
tinyxml2=$(ls -d "$src"/tinyxml2-*/ 2>/dev/null | head -n 1 || true)
if [ -z "$tinyxml2" ] || [ ! -f "$tinyxml2/tinyxml2.cpp" ]; then
  list=/etc/apt/sources.list.d/cn-win32-src.sources
  if [ ! -f "$list" ]; then
    # The source twins of the machine's own Debian package lists.
    { echo "# Source packages for the Windows cross build (scripts/win32.sh)."
      if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources
      fi
    } | $SUDO tee "$list" >/dev/null
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee "${list%.sources}.list" >/dev/null
    fi
    $SUDO apt-get update -qq
  fi
  (cd "$src" && apt-get source --download-only -qq tinyxml2 2>/dev/null && tar xf tinyxml2_*.orig.tar.*)
  tinyxml2=$(ls -d "$src"/tinyxml2-*/ | head -n 1)
fi
# cpp-httplib (the relay's HTTP API) as its single header, with Debian's
# patches applied.
httplib=$(ls -d "$src"/cpp-httplib-*/ 2>/dev/null | head -n 1 || true)
if [ -z "$httplib" ] || [ ! -f "$httplib/httplib.h" ]; then
  (cd "$src" && apt-get source --download-only -qq cpp-httplib 2>/dev/null &&
    dpkg-source -x --no-check cpp-httplib_*.dsc >/dev/null)
  httplib=$(ls -d "$src"/cpp-httplib-*/ | head -n 1)
fi

if [ ! -f "$host/CMakeCache.txt" ]; then
  stage "Linux tools for the peers ($host)"
  cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCN_BUILD_TESTS=OFF -DCN_BUILD_BENCH=OFF >"$host.configure.log" 2>&1 ||
    { cat "$host.configure.log"; exit 1; }
fi

stage "cross build (${build#"$root"/})"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DCN_BUILD_BENCH=OFF -DCN_HOST_BINARY_DIR="$host" -DCN_TINYXML2_SOURCE="${tinyxml2%/}" \
  -DCN_CPP_HTTPLIB_SOURCE="${httplib%/}" \
  ${CN_WIN32_CMAKE_ARGS:-} >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
ls -l "$build/ClientNetwork.dll" "$build/libClientNetwork.dll.a" "$build/ClientNetwork.def" "$build/ClientNetwork.lib"

stage "the DLL needs only system DLLs"
imports=$(i686-w64-mingw32-objdump -p "$build/ClientNetwork.dll" | sed -n 's/^\s*DLL Name: //p')
echo "$imports"
system='^(kernel32|user32|advapi32|ws2_32|winmm|wininet|bcrypt|msvcrt|ntdll)\.dll$'
bad=$(echo "$imports" | tr 'A-Z' 'a-z' | grep -Ev "$system" || true)
if [ -n "$bad" ]; then
  echo "ClientNetwork.dll needs DLLs that are not part of Windows: $bad"
  exit 1
fi

if [ "$build_only" = 1 ]; then
  echo "win32.sh: built in $build ($(( $(date +%s) - start )) s)"
  exit 0
fi

stage "tests under Wine"
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# One Wine server for the whole run, kept alive between the test programs,
# with the prefix's own processes (services, the desktop) started here: a
# server or service started by a test program would inherit that program's
# output pipe, and CTest would wait for it to close.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
rc=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" </dev/null || rc=$?
# The server of this prefix (and its services) ends now; wait until it has.
wineserver -k || true
wineserver -w
echo "win32.sh: $(( $(date +%s) - start )) s"
exit $rc
