#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and gives each a short
# run from its seed corpus. CN_FUZZ_SECONDS sets the run length (default 30).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=${CN_FUZZ_SECONDS:-30}
dir=build/fuzz
mkdir -p "$dir"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCN_BUILD_FUZZ=ON -DCN_BUILD_TESTS=OFF -DCN_BUILD_TOOLS=OFF -DCN_BUILD_BENCH=OFF >"$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$(nproc)"

list="$dir/fuzzers.txt"
[ -s "$list" ] || { echo "fuzz: no targets"; exit 0; }
mkdir -p "$dir/runs"
run_one() {  # name program corpus
  local name=$1 program=$2 corpus=$3 work="$dir/runs/$1"
  rm -rf "$work"; mkdir -p "$work/corpus" "$work/artifacts"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work/corpus/" 2>/dev/null || true
  if "$program" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    echo "fuzz: $name ok, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') executions"
  else
    echo "fuzz: $name FAILED"; tail -40 "$work/log"; return 1
  fi
}
export -f run_one; export dir secs
status=0
# Run the targets side by side, a few at a time.
xargs -P "$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))" -L 1 bash -c 'run_one "$0" "$1" "$2"' <"$list" || status=1
exit $status
