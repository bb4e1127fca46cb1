#!/usr/bin/env bash
# ./run.sh release: the release of this tree's version into dist/, from a
# fresh machine:
#   ClientNetwork-VERSION-win32.zip            the Windows kit (32-bit DLL, tools, SDK)
#   libclientnetworkMAJOR_VERSION-1_ARCH.deb   the shared library
#   libclientnetwork-dev_VERSION-1_ARCH.deb    headers, CMake and pkg-config files
#   clientnetwork-tools_VERSION-1_ARCH.deb     cn-protoc, cn-pack, cn-refserver, cn-bridge-end, cn-relay
#   python3-clientnetwork_VERSION-1_ARCH.deb   the clientnetwork Python package
#   ClientNetwork-VERSION-linux-ARCH.tar.gz    all of the Linux files, to unpack anywhere
#   SHA256SUMS                                 their checksums (sha256sum -c SHA256SUMS)
# Release builds of their own (build/dist-linux, build/dist-win32), made by
# CPack; then each file is checked as its users take it: the kit unpacked
# into a path with spaces and non-ASCII letters and a game built and run
# against it under Wine, the packages installed by dpkg into a throw-away
# root and the newcomer's game built and run against them and the .tar.gz.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${CN_JOBS:-$(nproc)}
start=$(date +%s)
stage() { printf '\n==== release: %s ====\n' "$*"; }

bash scripts/setup.sh
version=$(sed -n 's/^project(ClientNetwork VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in project() of CMakeLists.txt" >&2; exit 1; }
# The release notes have a section for this version before anything is made.
grep -q "^## \[$version\]" CHANGELOG.md ||
  { echo "release: CHANGELOG.md has no section \"## [$version]\"" >&2; exit 1; }

linux=$root/build/dist-linux
win=$root/build/dist-win32
dist=$root/dist
mkdir -p build

stage "Linux release build ($version)"
cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCN_BUILD_TESTS=OFF -DCN_BUILD_BENCH=OFF >"$linux.configure.log" 2>&1 || { cat "$linux.configure.log"; exit 1; }
cmake --build "$linux" -j "$jobs"
rm -rf "$linux/packages"
(cd "$linux" && cpack -G "DEB;TGZ" -B "$linux/packages")

stage "Windows release build ($version)"
CN_WIN32_BUILD=$win CN_WIN32_HOST_BUILD=$linux \
  CN_WIN32_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DCN_BUILD_TESTS=OFF" bash scripts/win32.sh --build-only
rm -rf "$win/packages"
(cd "$win" && cpack -G ZIP -B "$win/packages")

stage "dist/"
rm -rf "$dist"
mkdir -p "$dist"
cp "$linux"/packages/*.deb "$linux"/packages/*.tar.gz "$win"/packages/*.zip "$dist/"
(cd "$dist" && sha256sum -- *.zip *.deb *.tar.gz >SHA256SUMS)
ls -l "$dist"

stage "each file as its users take it"
# Every tool says this version.
for tool in protoc/cn-protoc pack/cn-pack refserver/cn-refserver bridge-end/cn-bridge-end; do
  said=$("$linux/tools/$tool" --version)
  [ "$said" = "$(basename "$tool") $version" ] || { echo "release: $tool --version says \"$said\"" >&2; exit 1; }
done
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
rc=0
bash tests/integration/win32/kit_test.sh "$win" "$root" "$dist/ClientNetwork-$version-win32.zip" || rc=$?
wineserver -k || true
wineserver -w
[ "$rc" = 0 ] || exit "$rc"
bash tests/integration/release/deb_test.sh "$root" "$linux" "$dist"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS)
echo "release: $version in dist/ ($(( $(date +%s) - start )) s)"
