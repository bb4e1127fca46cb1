#!/usr/bin/env bash
# The Windows kit as a game team takes it: CPack makes the zip from this
# build; it is unpacked into a folder whose path holds spaces and non-ASCII
# letters; the example game in it is built with the cross compiler through
# find_package and cn_add_protocol alone (its tools run under Wine), and run
# under Wine against the kit's own cn-refserver.exe: login, game key, a bag
# of items both ways. A program of MSVC's kind links against the kit's
# ClientNetwork.lib with an MSVC-compatible linker and reads the DLL's
# version, which is the kit's everywhere. The kit's cn-demo.exe runs its
# whole session from bin/ on the kit's own tools.
#   kit_test.sh WIN_BUILD SOURCE_DIR [ZIP]   (ZIP: test that zip, else make one)
set -euo pipefail
win=$1 src=$2 zip=${3:-}
run=$win/wine-run
export WINEPREFIX=${WINEPREFIX:-$win/wineprefix}
export WINEDEBUG=-all
work=$(mktemp -d /tmp/cn-win32-kit-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  printf 'kit: FAILED: %s\n' "$*" >&2
  exit 1
}
say() { printf 'kit: %s\n' "$*"; }
expect() {  # expect FILE TEXT...: every TEXT stands in FILE
  local file=$1; shift
  for text in "$@"; do
    grep -qF -- "$text" "$file" || fail "expected \"$text\" in $(basename "$file"); it holds:
$(cat "$file")"
  done
}
drive() { winepath -w "$1" 2>/dev/null; }

# ---- the zip, unpacked where a path has spaces and non-ASCII letters
if [ -z "$zip" ]; then
  (cd "$win" && cpack -G ZIP -B "$work/packages") >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
  zip=$(ls "$work"/packages/ClientNetwork-*-win32.zip)
fi
[ -f "$zip" ] || fail "no kit zip at $zip"
unpacked="$work/Spiel Ordner ü/Kit ñ"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
kit=$(ls -d "$unpacked"/ClientNetwork-*-win32)
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$kit/lib/cmake/ClientNetwork/ClientNetworkConfigVersion.cmake")
[ -n "$version" ] || fail "the kit's CMake package names no version"
[ "$(basename "$zip")" = "ClientNetwork-$version-win32.zip" ] || fail "the zip's name $(basename "$zip") is not of version $version"
for f in bin/ClientNetwork.dll bin/cn-protoc.exe bin/cn-pack.exe bin/cn-refserver.exe bin/cn-bridge-end.exe \
  bin/cn-relay.exe bin/cn-demo.exe \
  lib/libClientNetwork.dll.a lib/ClientNetwork.lib lib/ClientNetwork.def include/ClientNetwork.h include/kernel.h \
  lib/cmake/ClientNetwork/ClientNetworkConfig.cmake lib/cmake/ClientNetwork/ClientNetworkProtocol.cmake \
  lib/pkgconfig/clientnetwork.pc share/ClientNetwork/base.xml share/doc/ClientNetwork/README.md \
  share/doc/ClientNetwork/CHANGELOG.md share/ClientNetwork/examples/game.xml \
  share/ClientNetwork/examples/mygame/CMakeLists.txt; do
  [ -s "$kit/$f" ] || fail "the kit has no $f"
done
expect "$kit/share/doc/ClientNetwork/CHANGELOG.md" "## [$version]"
expect "$kit/lib/pkgconfig/clientnetwork.pc" "Version: $version"
# The .def names exactly what the DLL exports.
i686-w64-mingw32-objdump -p "$kit/bin/ClientNetwork.dll" |
  awk '/^\[Ordinal\/Name Pointer\] Table/{on=1; next} on && NF==0{on=0} on{print $NF}' | sort >"$work/dll.names"
awk '$1 != "EXPORTS" && $1 != "LIBRARY" && NF {print $1}' "$kit/lib/ClientNetwork.def" | sort >"$work/def.names"
[ -s "$work/dll.names" ] || fail "no export table read from the kit's DLL"
diff "$work/dll.names" "$work/def.names" >"$work/names.diff" || fail "the .def and the DLL's exports differ: $(cat "$work/names.diff")"
grep -qx GetModuleVersion "$work/def.names" || fail "the DLL does not export GetModuleVersion"
say "unpacked into \"$kit\": $(wc -l <"$work/def.names") exports, version $version"

# ---- every tool of the kit runs from it and says the kit's version
for tool in cn-protoc cn-pack cn-refserver cn-bridge-end cn-relay cn-demo; do
  "$run" "$kit/bin/$tool.exe" --version >"$work/$tool.version" 2>&1 || fail "$tool.exe --version: $(cat "$work/$tool.version")"
  [ "$(tr -d '\r' <"$work/$tool.version")" = "$tool $version" ] || fail "$tool.exe --version: $(cat "$work/$tool.version")"
done

# ---- the kit's cn-demo.exe, run from bin/ as a user of the kit runs it: the
# whole session on the kit's own tools and examples, through its relays
rc=0
"$run" "$kit/bin/cn-demo.exe" --through clean >"$work/demo.out" 2>&1 || rc=$?
tr -d '\r' <"$work/demo.out" >"$work/demo.txt"
[ "$rc" = 0 ] || fail "the kit's cn-demo.exe ended with $rc: $(cat "$work/demo.txt")"
expect "$work/demo.txt" "demo: success: " "the tools beside the demo in " "Kit " '$ cn-protoc.exe compile' \
  '$ cn-refserver.exe --proto' '$ cn-relay.exe --upstream' "the same 136 bytes came back through the other process"
# The path holds the system's own encoding of the kit's letters.
LC_ALL=C grep -qE 'the examples in .*share.ClientNetwork$' "$work/demo.txt" ||
  fail "the kit's demo did not take the kit's examples: $(head -n 3 "$work/demo.txt")"
say "the kit's cn-demo.exe: $(tail -n 1 "$work/demo.txt")"

# ---- the example game, built against the kit with the cross compiler (its
# toolchain searches packages in the compiler's own root only, so the kit's
# package folder is named; on Windows CMAKE_PREFIX_PATH finds it)
game_src="$work/Mein Spiel/src"
mkdir -p "$game_src"
cp -r "$kit/share/ClientNetwork/examples/mygame/." "$game_src/"
# No copy of base.xml: cn-protoc.exe finds it in the kit's share/ClientNetwork.
[ ! -e "$game_src/base.xml" ] || fail "the example game holds a copy of base.xml"
game_build="$work/Mein Spiel/build"
cmake -S "$game_src" -B "$game_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw-i686.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR="$run" \
  -DClientNetwork_DIR="$kit/lib/cmake/ClientNetwork" >"$work/game-configure.log" 2>&1 ||
  fail "the game does not configure against the kit: $(cat "$work/game-configure.log")"
cmake --build "$game_build" >"$work/game-build.log" 2>&1 ||
  fail "the game does not build against the kit: $(cat "$work/game-build.log")"
game=$game_build/bin  # its RUNTIME_OUTPUT_DIRECTORY
for f in mygame.exe data/package.cfg data/mygame.pak protocol/ov_cproto.bin; do
  [ -s "$game/$f" ] || fail "the game's build left no $f"
done
grep -q 'wine-run .*Kit.*/bin/cn-protoc\.exe' "$game_build/build.ninja" || fail "cn_add_protocol did not run the kit's cn-protoc.exe"
# The game needs the DLL beside it, as on Windows.
cp "$kit/bin/ClientNetwork.dll" "$game/"
say "the game built with find_package and cn_add_protocol (the kit's tools under Wine)"

# ---- against the kit's cn-refserver.exe, both under Wine
password="kit's secret"
(umask 077 && printf '%s\n' "$password" >"$work/passwords.txt")
"$run" "$kit/bin/cn-refserver.exe" --proto "$(drive "$game/protocol/ov_cproto.bin")" --port 0 --account-port 0 \
  --account 20071 --password-file "$(drive "$work/passwords.txt")" --kiv-text1 "Newcomer" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1500); do grep -q 'account service listening on ' "$work/server.log" 2>/dev/null && break; sleep 0.02; done
port=$(tr -d '\r' <"$work/server.log" | awk '/^listening on /{print $3; exit}')
aport=$(tr -d '\r' <"$work/server.log" | awk '/account service listening on /{print $NF; exit}')
[ -n "$port" ] && [ -n "$aport" ] || fail "the kit's cn-refserver.exe did not listen: $(cat "$work/server.log")"
rc=0
(cd "$game" && "$run" "$game/mygame.exe" 127.0.0.1 "$port" "$aport" 20071 "$password") >"$work/session.out" 2>&1 || rc=$?
tr -d '\r' <"$work/session.out" >"$work/session.txt"
[ "$rc" = 0 ] || fail "the game's session failed (exit $rc): $(cat "$work/session.txt"); server: $(cat "$work/server.log")"
expect "$work/session.txt" "logged in: Newcomer" "connected, game key installed" \
  "bag came back: owner=Newcomer map=7 x=-120 y=45000 things=100:rope,101:lantern,102:map of the harbour"
say "logged in, game key, a bag both ways: mygame.exe against the kit's cn-refserver.exe"

# ---- MSVC's linker: a COFF program against lib/ClientNetwork.lib
msvc=$work/msvc
mkdir -p "$msvc"
clang --target=i686-pc-windows-msvc -O1 -c "$src/tests/integration/win32/msvc_version.c" -o "$msvc/version.obj"
# The three system calls it makes, as an import library of kernel32.dll.
printf 'LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle@4\nWriteFile@20\nExitProcess@4\n' >"$msvc/kernel32.def"
llvm-dlltool -m i386 -k -d "$msvc/kernel32.def" -l "$msvc/kernel32.lib"
lld-link /nologo /subsystem:console /entry:start /nodefaultlib "$msvc/version.obj" "$kit/lib/ClientNetwork.lib" \
  "$msvc/kernel32.lib" /out:"$msvc/version.exe" >"$msvc/link.log" 2>&1 ||
  fail "lld-link does not take the kit's ClientNetwork.lib: $(cat "$msvc/link.log")"
cp "$kit/bin/ClientNetwork.dll" "$msvc/"
said=$("$run" "$msvc/version.exe" 2>&1) || fail "the MSVC-linked program failed: $said"
[ "$said" = "$version" ] || fail "the MSVC-linked program read version \"$said\", the kit is $version"
say "a program linked by lld-link against lib/ClientNetwork.lib loads the DLL: version $said"
say "success"
