#!/usr/bin/env bash
# The Windows tools under Wine against the Linux ones built from the same
# tree: cn-protoc.exe compiles every example schema to the same bytes; every
# tool's --help, --version, usage errors and unreadable paths give the same
# text and exit code; paths with backslashes and drive letters are taken;
# cn-refserver.exe listens, names a port that is taken and a password file
# it cannot read; cn-relay.exe listens before it.
#   tools_test.sh WIN_BUILD LINUX_BUILD SOURCE_DIR
set -euo pipefail
win=$1 lin=$2 src=$3
run=$win/wine-run
work=$(mktemp -d /tmp/cn-win32-tools-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  printf 'FAILED: %s\n' "$*"
  failures=$((failures + 1))
}
# The Windows C library writes a line break as CR LF on standard streams.
unix_text() { tr -d '\r' <"$1"; }

declare -A exe=(
  [cn-protoc]=tools/protoc/cn-protoc [cn-pack]=tools/pack/cn-pack
  [cn-refserver]=tools/refserver/cn-refserver [cn-bridge-end]=tools/bridge-end/cn-bridge-end
  [cn-demo]=tools/demo/cn-demo [cn-relay]=tools/relay/cn-relay
)

# same TOOL CASE ARGS...: the Linux tool and the Windows one, each in a
# folder of its own with the same inputs, give the same exit code (left in
# rc), the same standard output and error (line breaks aside) and the same
# files.
same() {
  local tool=$1 name=$2; shift 2
  local l=$work/$name/linux w=$work/$name/windows
  mkdir -p "$l" "$w"
  cp -r "$work/inputs/." "$l/"
  cp -r "$work/inputs/." "$w/"
  local lrc=0 wrc=0
  (cd "$l" && "$lin/${exe[$tool]}" "$@") >"$l.out" 2>"$l.err" || lrc=$?
  (cd "$w" && "$run" "$win/${exe[$tool]}.exe" "$@") >"$w.out" 2>"$w.err" || wrc=$?
  [ "$lrc" = "$wrc" ] || fail "$name: exit $wrc on Windows, $lrc on Linux: $(cat "$w.err")"
  for s in out err; do
    if ! diff <(unix_text "$l.$s") <(unix_text "$w.$s") >"$work/$name.$s.diff"; then
      fail "$name: standard $s differs from Linux:
$(cat "$work/$name.$s.diff")"
    fi
  done
  # Every file the two runs left, byte for byte.
  if ! diff -r "$l" "$w" >"$work/$name.files.diff"; then
    fail "$name: the files differ from Linux: $(cat "$work/$name.files.diff")"
  fi
  rc=$lrc
}
# expect_rc NAME WANT GOT
expect_rc() { [ "$2" = "$3" ] || fail "$1: exit $3, expected $2"; }

mkdir -p "$work/inputs/schemas"
cp "$src"/examples/*.xml "$src"/tests/newcomer/mygame.xml "$work/inputs/schemas/"

# ---- cn-protoc compile: the same description and header for every schema
for schema in "$work"/inputs/schemas/*.xml; do
  name=$(basename "$schema" .xml)
  same cn-protoc "compile-$name" compile "schemas/$name.xml" -o "$name.bin" --header "${name}_msgs.h"
  # base.xml alone is the connection's part of a schema: the check of the
  # game key and ping messages passes, it compiles like the others.
  expect_rc "compile-$name" 0 "$rc"
  [ -s "$work/compile-$name/windows/$name.bin" ] || fail "compile-$name: cn-protoc.exe wrote no description"
done

# ---- the command-line convention: help, version, usage errors, bad paths
for tool in cn-protoc cn-pack cn-refserver cn-bridge-end cn-demo cn-relay; do
  same "$tool" "$tool-version" --version
  expect_rc "$tool --version" 0 "$rc"
  grep -qx "$tool [0-9]*\.[0-9]*\.[0-9]*" <(unix_text "$work/$tool-version/windows.out") ||
    fail "$tool.exe --version: $(cat "$work/$tool-version/windows.out")"
  same "$tool" "$tool-help" --help
  expect_rc "$tool --help" 0 "$rc"
  same "$tool" "$tool-usage" --no-such-option
  expect_rc "$tool --no-such-option" 2 "$rc"
done
same cn-protoc protoc-compile-help compile --help
expect_rc "protoc compile --help" 0 "$rc"
same cn-pack pack-create-help create --help
expect_rc "pack create --help" 0 "$rc"
same cn-protoc protoc-no-schema compile
expect_rc "protoc without a schema" 2 "$rc"
# A path the tool cannot read is named in its one line of error (the
# server's options are checked as it parses them: a usage error).
same cn-protoc protoc-missing compile no/such/schema.xml -o x.bin
expect_rc "protoc missing schema" 1 "$rc"
grep -qF "no/such/schema.xml" "$work/protoc-missing/windows.err" ||
  fail "cn-protoc.exe does not name the schema it cannot read: $(cat "$work/protoc-missing/windows.err")"
same cn-pack pack-missing list no/such/archive.pak
expect_rc "pack missing archive" 1 "$rc"
grep -qF "no/such/archive.pak" "$work/pack-missing/windows.err" ||
  fail "cn-pack.exe does not name the archive it cannot read: $(cat "$work/pack-missing/windows.err")"
same cn-refserver refserver-missing --proto no/such/desc.bin --port 0
expect_rc "refserver missing description" 2 "$rc"
grep -qF "no/such/desc.bin" "$work/refserver-missing/windows.err" ||
  fail "cn-refserver.exe does not name the description it cannot read: $(cat "$work/refserver-missing/windows.err")"

# ---- cn-pack: an archive made on Windows is the one made on Linux
mkdir -p "$work/inputs/assets/protocol"
cp "$work/compile-game/linux/game.bin" "$work/inputs/assets/protocol/ov_cproto.bin"
same cn-pack pack-create create game.pak -C assets protocol/ov_cproto.bin
expect_rc "pack create" 0 "$rc"
same cn-pack pack-list list "$work/pack-create/linux/game.pak"
expect_rc "pack list" 0 "$rc"

# ---- Windows paths: backslashes and drive letters
drive() { WINEPREFIX=$win/wineprefix WINEDEBUG=-all winepath -w "$1" 2>/dev/null; }
mkdir -p "$work/paths/schemas"
cp "$work/inputs/schemas/"*.xml "$work/paths/schemas/"
wschema=$(drive "$work/paths/schemas/game.xml")
wout=$(drive "$work/paths")
case "$wschema" in [A-Z]:\\*) ;; *) fail "winepath gave no drive-letter path: $wschema" ;; esac
(cd "$work/paths" && "$run" "$win/${exe[cn-protoc]}.exe" compile "$wschema" -o "$wout\\drive.bin" \
  --header "$wout\\drive_msgs.h") >"$work/paths/drive.log" 2>&1 || fail "a drive-letter path: $(cat "$work/paths/drive.log")"
(cd "$work/paths" && "$run" "$win/${exe[cn-protoc]}.exe" compile 'schemas\game.xml' -o 'back.bin' \
  --header 'back_msgs.h') >"$work/paths/back.log" 2>&1 || fail "a backslash path: $(cat "$work/paths/back.log")"
for f in drive back; do
  cmp "$work/compile-game/linux/game.bin" "$work/paths/$f.bin" || fail "$f path: another description"
  # The header's first comment names the schema as it was given.
  diff <(grep -v 'Generated by cn-protoc from' "$work/compile-game/linux/game_msgs.h") \
    <(grep -v 'Generated by cn-protoc from' "$work/paths/${f}_msgs.h") || fail "$f path: another header"
done
(cd "$work/paths" && "$run" "$win/${exe[cn-pack]}.exe" create "$wout\\drive.pak" -C "$wout" 'drive.bin') \
  >"$work/paths/pack.log" 2>&1 || fail "cn-pack.exe with drive-letter paths: $(cat "$work/paths/pack.log")"
"$lin/${exe[cn-pack]}" list "$work/paths/drive.pak" >"$work/paths/pack-list.txt" 2>&1 ||
  fail "the archive made with Windows paths does not list: $(cat "$work/paths/pack-list.txt")"
grep -qF "drive.bin" "$work/paths/pack-list.txt" || fail "the archive misses drive.bin: $(cat "$work/paths/pack-list.txt")"

# The port a tool started in the background says it listens on (waits up to
# 30 s for its "listening on HOST PORT" line; empty if none came).
listen_port() {
  for _ in $(seq 1500); do grep -q '^listening on ' "$1" 2>/dev/null && break; sleep 0.02; done
  tr -d '\r' <"$1" | awk '/^listening on /{print $3; exit}'
}

# ---- cn-refserver.exe: listens, refuses a taken port and an unreadable file
desc=$(drive "$work/compile-game/linux/game.bin")
"$run" "$win/${exe[cn-refserver]}.exe" --proto "$desc" --port 0 >"$work/server.log" 2>&1 &
pids+=($!)
port=$(listen_port "$work/server.log")
if [ -z "$port" ]; then
  fail "cn-refserver.exe did not listen: $(cat "$work/server.log")"
else
  (exec 3<>"/dev/tcp/127.0.0.1/$port") || fail "cn-refserver.exe does not take a connection on $port"
  rc=0
  "$run" "$win/${exe[cn-refserver]}.exe" --proto "$desc" --port "$port" >"$work/taken.log" 2>&1 || rc=$?
  expect_rc "a taken port" 1 "$rc"
  grep -qF "cannot listen on 127.0.0.1:$port: " "$work/taken.log" ||
    fail "cn-refserver.exe on a taken port: $(cat "$work/taken.log")"
fi
same cn-refserver refserver-password --proto ../../compile-game/linux/game.bin --port 0 \
  --account-port 0 --account 1 --password-file no/such/passwords.txt
expect_rc "an unreadable password file" 2 "$rc"
grep -qF "no/such/passwords.txt" "$work/refserver-password/windows.err" ||
  fail "cn-refserver.exe does not name the password file: $(cat "$work/refserver-password/windows.err")"

# ---- cn-relay.exe: listens, and a bad value of an option is a usage error
"$run" "$win/${exe[cn-relay]}.exe" --upstream "127.0.0.1:$port" --seed 7 >"$work/relay.log" 2>&1 &
pids+=($!)
rport=$(listen_port "$work/relay.log")
if [ -z "$rport" ]; then
  fail "cn-relay.exe did not listen: $(cat "$work/relay.log")"
else
  (exec 3<>"/dev/tcp/127.0.0.1/$rport") || fail "cn-relay.exe does not take a connection on $rport"
fi
same cn-relay relay-no-upstream --latency 10
expect_rc "relay without an upstream" 2 "$rc"
same cn-relay relay-bad-profile --upstream 127.0.0.1:1 --profile no-such-profile
expect_rc "relay with an unknown profile" 2 "$rc"

if [ "$failures" -gt 0 ]; then
  echo "win32 tools: $failures failure(s)"
  exit 1
fi
echo "win32 tools: the Windows tools behave as the Linux ones"
