#!/usr/bin/env bash
# cn-demo.exe's whole session under Wine: it compiles the schema with
# cn-protoc.exe, packs it with cn-pack.exe, starts cn-refserver.exe, logs
# in, connects, pings, trades messages, drives cn-bridge-end.exe through the
# bridge and asks the server to end; every program is the Windows one; then
# once more through a cn-relay.exe before each service. Then
# the Linux demo's transcript and this one name the same steps.
#   demo_test.sh WIN_BUILD LINUX_BUILD
set -euo pipefail
win=$1 lin=$2
work=$(mktemp -d /tmp/cn-win32-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  printf 'demo: FAILED: %s\n' "$*" >&2
  exit 1
}
rc=0
"$win/wine-run" "$win/tools/demo/cn-demo.exe" >"$work/windows.raw" 2>&1 || rc=$?
tr -d '\r' <"$work/windows.raw" >"$work/windows.txt"
[ "$rc" = 0 ] || fail "cn-demo.exe ended with $rc: $(cat "$work/windows.txt")"
for text in "demo: success: " '$ cn-protoc.exe compile' '$ cn-pack.exe create' '$ cn-refserver.exe --proto' \
  '$ cn-bridge-end.exe' "game key installed (GetGameKey)" "the same record came back" \
  "the same 136 bytes came back through the other process" "cn-refserver stopped (SIGTERM), exit code 0" \
  "got no line: nothing went wrong"; do
  grep -qF -- "$text" "$work/windows.txt" || fail "no \"$text\" in the transcript: $(cat "$work/windows.txt")"
done
# The same steps as the Linux demo's, in the same order.
"$lin/tools/demo/cn-demo" >"$work/linux.txt" 2>&1 || fail "the Linux cn-demo failed: $(cat "$work/linux.txt")"
steps() { grep -E '^[0-9]+\. ' "$1" || true; }
diff <(steps "$work/linux.txt") <(steps "$work/windows.txt") >"$work/steps.diff" ||
  fail "the steps differ from the Linux demo's: $(cat "$work/steps.diff")"
[ "$(steps "$work/windows.txt" | wc -l)" -ge 8 ] || fail "too few steps: $(steps "$work/windows.txt")"
echo "demo: cn-demo.exe's whole session under Wine: $(grep -c . "$work/windows.txt") lines, $(tail -n 1 "$work/windows.txt")"

# The same session through a cn-relay.exe before each service (a network
# with no fault): every login and game message crosses the Windows relay.
rc=0
"$win/wine-run" "$win/tools/demo/cn-demo.exe" --through clean >"$work/through.raw" 2>&1 || rc=$?
tr -d '\r' <"$work/through.raw" >"$work/through.txt"
[ "$rc" = 0 ] || fail "cn-demo.exe --through clean ended with $rc: $(cat "$work/through.txt")"
for text in "demo: success: " ": cn-relay on 127.0.0.1:" "the game and the login go through the relays from here on" \
  "game key installed (GetGameKey)" "the same record came back"; do
  grep -qF -- "$text" "$work/through.txt" || fail "no \"$text\" in the transcript through the relays: $(cat "$work/through.txt")"
done
echo "demo: cn-demo.exe --through clean: the session crossed cn-relay.exe"
