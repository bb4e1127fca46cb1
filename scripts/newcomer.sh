#!/usr/bin/env bash
# The README's guide followed as a new user would, with nothing of the source
# tree but a game project of one's own (tests/newcomer): install a build
# under a temporary prefix; build the game with find_package and
# cn_add_protocol; start the INSTALLED cn-refserver with the game's
# description; log in, wait for the game key, send a bag of items and take it
# back; the same through pkg-config with the README's cn-protoc and cn-pack
# commands; then the failures a newcomer meets, each checked for the log line
# or error text the user reads.
#   bash scripts/newcomer.sh [BUILD_DIR]
# With CN_NEWCOMER_PREFIX, the same against what is already installed there
# (the Debian packages in a throw-away root, an unpacked .tar.gz) instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/release}
installed=${CN_NEWCOMER_PREFIX:-}
if [ -z "$installed" ]; then
  [ -f "$build/CMakeCache.txt" ] || { echo "newcomer: $build is not a configured build" >&2; exit 1; }
  cmake --build "$build" -j 6 --target ClientNetwork cn-protoc cn-pack cn-refserver cn-bridge-end >/dev/null
fi

work=$(mktemp -d /tmp/cn-newcomer-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
say() { printf 'newcomer: %s\n' "$*"; }
fail() {
  printf 'newcomer: FAILED: %s\n' "$*" >&2
  exit 1
}
# expect FILE TEXT...: every TEXT stands in FILE.
expect() {
  local file=$1; shift
  for text in "$@"; do
    grep -qF -- "$text" "$file" || fail "expected \"$text\" in $(basename "$file"); it holds:
$(cat "$file")"
  done
}
# A loopback port that nothing listens on.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# wait_for FILE TEXT: until TEXT is in FILE (10 s).
wait_for() {
  for _ in $(seq 1000); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  fail "no \"$2\" in $(basename "$1"): $(cat "$1")"
}

# ---- install, as the README says
if [ -n "$installed" ]; then
  prefix=$installed
else
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log"
fi
for tool in cn-protoc cn-pack cn-refserver cn-bridge-end; do
  [ -x "$prefix/bin/$tool" ] || fail "$tool is not installed in bin/"
done
export PATH="$prefix/bin:$PATH"
say "installed under ${installed:-a temporary prefix}, tools in bin/"

# ---- a game of one's own, built with find_package and cn_add_protocol
src=$work/mygame
cp -r tests/newcomer "$src"
# The connection's own messages: base.xml is found in the installed
# share/ClientNetwork, with no copy beside the schema.
[ ! -e "$src/base.xml" ] || fail "the game's sources hold a copy of base.xml"
build_dir=$work/mygame-build
cmake -S "$src" -B "$build_dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/game-configure.log" 2>&1 \
  || fail "the game does not configure: $(cat "$work/game-configure.log")"
cmake --build "$build_dir" >"$work/game-build.log" 2>&1 || fail "the game does not build: $(cat "$work/game-build.log")"
# Its RUNTIME_OUTPUT_DIRECTORY (bin/) is set after cn_add_protocol.
game=$build_dir/bin
for f in mygame data/package.cfg data/mygame.pak protocol/ov_cproto.bin; do
  [ -e "$game/$f" ] || fail "cn_add_protocol left no $f in the game's output folder"
done
expect "$game/data/package.cfg" "mygame.pak"
cn-pack list "$game/data/mygame.pak" >"$work/pak.txt" 2>&1 || fail "cn-pack list: $(cat "$work/pak.txt")"
# A message of one's own on an id the connection sends in clear: the build
# says so, at the schema's line, and still builds.
sed -i 's|  <library id="2" name="client">|&\n    <message id="1022" name="secret" type="SBag"/>|' "$src/mygame.xml"
cmake --build "$build_dir" >"$work/warn-build.log" 2>&1 || fail "the game does not build: $(cat "$work/warn-build.log")"
line=$(grep -n 'id="1022"' "$src/mygame.xml" | cut -d: -f1)
expect "$work/warn-build.log" \
  "$src/mygame.xml:$line:5: warning: message 1022 'secret' of library 2 is sent in clear: the connection does not encrypt"
sed -i '/id="1022"/d' "$src/mygame.xml"
expect "$work/pak.txt" "protocol\\ov_cproto.bin"
# Rebuilt when the schema or a file it includes changes: new messages reach
# the header.
sed -i 's|    <message id="3000" name="bag" type="SBag"/>|&\n    <message id="3001" name="bag_again" type="SBag"/>|' "$src/mygame.xml"
cmake --build "$build_dir" >>"$work/game-build.log" 2>&1 || fail "the game does not rebuild: $(cat "$work/game-build.log")"
header=$(find "$build_dir" -name mygame_msgs.h | head -1)
expect "$header" "SERVER_BAG_AGAIN = 3001"
# A change of an included schema rebuilds it too: here a copy beside the
# schema, which comes before the installed one.
cp "$prefix/share/ClientNetwork/base.xml" "$src/"
sed -i 's|    <message id="1" name="ping" type="SPing"/>|&\n    <message id="4000" name="hello" type="SPing"/>|' "$src/base.xml"
cmake --build "$build_dir" >>"$work/game-build.log" 2>&1 || fail "the game does not rebuild: $(cat "$work/game-build.log")"
expect "$header" "CLIENT_HELLO = 4000"
say "the game built with find_package and cn_add_protocol; schema changes rebuilt its header"

# ---- the installed reference server with the game's description
password="newcomer's secret"
# The account's password from a file only its owner reads, never on a
# command line.
(umask 077 && printf '%s\n' "$password" >"$work/passwords.txt")
start_server() {  # start_server LOG [options...]
  local log=$1; shift
  cn-refserver --proto "$game/protocol/ov_cproto.bin" --port 0 --account-port 0 \
    --account 20071 --password-file "$work/passwords.txt" --kiv-text1 "Newcomer" "$@" >"$log" 2>&1 &
  pids+=($!)
  wait_for "$log" "account service listening on "
  wait_for "$log" "listening on "
}
start_server "$work/server.log"
port=$(grep -m1 '^listening on ' "$work/server.log" | awk '{print $3}')
aport=$(grep -m1 'account service listening on ' "$work/server.log" | awk '{print $NF}')
[ -n "$port" ] && [ -n "$aport" ] || fail "no ports in the server's output: $(cat "$work/server.log")"

# mygame CASE FOLDER ARGS...: runs the game in FOLDER; its output in $work/CASE.out.
mygame() {
  local name=$1 dir=$2 bin=$3; shift 3
  local rc=0
  (cd "$dir" && "$bin" "$@") >"$work/$name.out" 2>&1 || rc=$?
  echo "$rc"
}
bag="bag came back: owner=Newcomer map=7 x=-120 y=45000 things=100:rope,101:lantern,102:map of the harbour"
rc=$(mygame session "$game" "$game/mygame" 127.0.0.1 "$port" "$aport" 20071 "$password")
[ "$rc" = 0 ] || fail "the session failed: $(cat "$work/session.out")"
expect "$work/session.out" "logged in: Newcomer" "connected, game key installed" "$bag"
say "logged in, game key, a bag both ways against the installed cn-refserver (CMake route)"

# ---- the pkg-config route, with the README's commands
pc=$work/pc-game
mkdir -p "$pc/assets/protocol" "$pc/data"
cp "$src/main.cpp" "$pc/"
(
  cd "$pc"
  cn-protoc compile "$src/mygame.xml" -o assets/protocol/ov_cproto.bin --header mygame_msgs.h
  cn-pack create data/mygame.pak -C assets protocol/ov_cproto.bin
  echo mygame.pak >data/package.cfg
  PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name clientnetwork.pc | head -n 1)")
  export PKG_CONFIG_PATH
  # The rpath tells the program where the shared library lies at run time.
  g++ -std=c++17 main.cpp -I. $(pkg-config --cflags --libs clientnetwork) \
    -Wl,-rpath,"$(pkg-config --variable=libdir clientnetwork)" -o mygame
) >"$work/pc-build.log" 2>&1 || fail "the pkg-config route does not build: $(cat "$work/pc-build.log")"
rc=$(env -u LD_LIBRARY_PATH bash -c "cd '$pc' && ./mygame 127.0.0.1 $port $aport 20071 \"\$0\"" "$password" \
  >"$work/pc-session.out" 2>&1; echo $?) || true
[ "$rc" = 0 ] || fail "the pkg-config session failed: $(cat "$work/pc-session.out")"
expect "$work/pc-session.out" "logged in: Newcomer" "connected, game key installed" "$bag"
say "the same through pkg-config, found at run time by its rpath"

# ---- what a newcomer gets wrong, and what the module says about it
assets=$work/assets
mkdir -p "$assets/protocol"
cp "$game/protocol/ov_cproto.bin" "$assets/protocol/other.bin"
folder() {  # folder NAME [list text] [package]: a game folder of its own
  local dir=$work/case-$1
  mkdir -p "$dir"
  if [ $# -ge 2 ]; then
    mkdir -p "$dir/data"
    printf '%s\n' "$2" >"$dir/data/package.cfg"
  fi
  if [ $# -ge 3 ]; then
    cn-pack create "$dir/data/$3" -C "$assets" protocol/other.bin >/dev/null
  fi
  echo "$dir"
}
noload="no connection: error 3: NETWORK_ERR_INIT_NEW_NET_MSG_FAILED"

dir=$(folder no-list)
mygame no-list "$dir" "$game/mygame" 127.0.0.1 "$port" 0 0 - >/dev/null
expect "$work/no-list.out" \
  "log: [" "package list data\\package.cfg not found: no file data/package.cfg in the current folder $dir" \
  "protocol description protocol/ov_cproto.bin not found: in no package of data\\package.cfg (0 opened) and not on disk" \
  "$noload"

dir=$(folder missing-package missing.pak)
mygame missing-package "$dir" "$game/mygame" 127.0.0.1 "$port" 0 0 - >/dev/null
expect "$work/missing-package.out" \
  "package list data\\package.cfg names data\\missing.pak, which does not exist: skipped" "$noload"

dir=$(folder no-description other.pak other.pak)
mygame no-description "$dir" "$game/mygame" 127.0.0.1 "$port" 0 0 - >/dev/null
expect "$work/no-description.out" \
  "protocol description protocol/ov_cproto.bin not found: in no package of data\\package.cfg (1 opened)" "$noload"

dir=$(folder damaged-package broken.pak)
printf 'PACK' >"$dir/data/broken.pak"
mygame damaged-package "$dir" "$game/mygame" 127.0.0.1 "$port" 0 0 - >/dev/null
expect "$work/damaged-package.out" \
  "package data\\broken.pak is damaged: 4 bytes, no 16-byte package header" "Open package error: data\\broken.pak"

closed=$(free_port)
mygame refused "$game" "$game/mygame" 127.0.0.1 "$closed" 0 0 - >/dev/null
expect "$work/refused.out" \
  "connect to 127.0.0.1:$closed failed at connect: the server refused the connection or did not answer (proxy result -2, socket error " \
  "no connection: error 4: NETWORK_ERR_CONNECT_FAILED"

command -v microsocks >/dev/null || fail "microsocks is missing (scripts/packages/proxy.txt)"
sport=$(free_port)
microsocks -i 127.0.0.1 -p "$sport" -u cngamer -P right-password >"$work/microsocks.log" 2>&1 &
pids+=($!)
for _ in $(seq 500); do (exec 3<>"/dev/tcp/127.0.0.1/$sport") 2>/dev/null && break; sleep 0.01; done
mygame socks5-password "$game" "$game/mygame" 127.0.0.1 "$port" 0 0 - --socks5 "$sport" cngamer wrong >/dev/null
expect "$work/socks5-password.out" \
  "connect to 127.0.0.1:$port failed at SOCKS5 authentication: the proxy refused the user name or password (proxy result -996)" \
  "net error -996: SOCKS5 authentication: the proxy refused the user name or password"
rc=$(mygame socks5-session "$game" "$game/mygame" 127.0.0.1 "$port" 0 0 - --socks5 "$sport" cngamer right-password)
[ "$rc" = 0 ] || fail "the session through SOCKS5 failed: $(cat "$work/socks5-session.out")"
expect "$work/socks5-session.out" "$bag"

mygame wrong-password "$game" "$game/mygame" 127.0.0.1 "$port" "$aport" 20071 "not the password" >/dev/null
expect "$work/wrong-password.out" "login failed: the server refused the account or password" \
  "log: [" "login to 127.0.0.1:$aport failed at the reply to account 20071: the server refused the account or password"

# The account service down, and a proxy password the proxy refuses, on the login.
mygame login-down "$game" "$game/mygame" 127.0.0.1 "$port" "$closed" 20071 "$password" >/dev/null
expect "$work/login-down.out" \
  "login to 127.0.0.1:$closed failed at connect: the server refused the connection or did not answer (proxy result -2, socket error " \
  "login failed: no connection to the account service: the account server was not reached"
mygame login-socks5 "$game" "$game/mygame" 127.0.0.1 "$port" "$aport" 20071 "$password" --socks5 "$sport" cngamer wrong >/dev/null
expect "$work/login-socks5.out" \
  "login to 127.0.0.1:$aport failed at SOCKS5 authentication: the proxy refused the user name or password (proxy result -996)" \
  "net error -996: SOCKS5 authentication: the proxy refused the user name or password"

# A schema without the connection's own messages (no base.xml) is refused by
# cn-protoc, naming what is missing.
sed -e '/<include/d' "$src/mygame.xml" >"$work/nokey.xml"
if cn-protoc compile "$work/nokey.xml" -o "$work/nokey.bin" >"$work/nokey.out" 2>&1; then
  fail "cn-protoc accepted a schema without the game key and ping messages: $(cat "$work/nokey.out")"
fi
expect "$work/nokey.out" "1028"
say "every failure named its cause"
# The tools log to standard error or nowhere, never into the prefix: each
# one run alone leaves no client.log in bin/.
for tool in cn-refserver cn-bridge-end cn-protoc cn-pack; do
  rm -f "$prefix/bin/client.log"
  "$tool" --help >/dev/null 2>&1 || true
  "$tool" --version >/dev/null 2>&1 || true
  [ ! -e "$prefix/bin/client.log" ] || fail "$tool left client.log in bin/"
done
say "success"
