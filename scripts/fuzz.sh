#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and gives each a short
# run from its seed corpus, several targets side by side.
#
#   CN_FUZZ_SECONDS  run length of each target (default 20: the test command's
#                    short runs, about 8 minutes for all targets on 2 cores)
#   CN_FUZZ_JOBS     targets run at a time (default: half the cores)
#   CN_FUZZ_CPUS     optional CPU list (taskset form, e.g. 7-14) the runs are
#                    kept to
#   CN_FUZZ_TARGETS  optional space-separated names: run only these
#
# Each target's log, corpus and any crash input stay in build/fuzz/runs/NAME/.
# The long run (every target for an hour, all at once, on 8 cores, at low
# priority so that benchmarks beside it are not disturbed):
#
#   CN_FUZZ_SECONDS=3600 CN_FUZZ_JOBS=64 CN_FUZZ_CPUS=7-14 nice -n 10 bash scripts/fuzz.sh
#
# Every target prints its executions and libFuzzer's final coverage (cov: the
# code edges reached, ft: the features) when it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=${CN_FUZZ_SECONDS:-20}
jobs=${CN_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
cpus=${CN_FUZZ_CPUS:-}
only=${CN_FUZZ_TARGETS:-}
dir=$root/build/fuzz  # absolute: some targets change their working directory
mkdir -p "$dir"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCN_BUILD_FUZZ=ON -DCN_BUILD_TESTS=OFF -DCN_BUILD_TOOLS=OFF -DCN_BUILD_BENCH=OFF >"$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$(nproc)"

list="$dir/fuzzers.txt"
[ -s "$list" ] || { echo "fuzz: no targets"; exit 0; }
if [ -n "$only" ]; then
  grep -E "^($(echo "$only" | tr ' ' '|')) " "$list" >"$dir/selected.txt" || { echo "fuzz: no such target: $only"; exit 1; }
  list="$dir/selected.txt"
fi
mkdir -p "$dir/runs"
run_one() {  # name program corpus
  local name=$1 program=$2 corpus=$3 work="$dir/runs/$1"
  rm -rf "$work"; mkdir -p "$work/corpus" "$work/artifacts"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work/corpus/" 2>/dev/null || true
  local pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  if "${pin[@]}" "$program" -max_total_time="$secs" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    local execs cov
    execs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/log" | tail -1)
    echo "fuzz: $name ok, $execs executions, ${cov:-cov: ? ft: ?}"
  else
    echo "fuzz: $name FAILED"; tail -40 "$work/log"; return 1
  fi
}
# An undefined-behaviour report stops the target like a crash (left alone,
# UBSan prints it and the run goes on as a success).
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export -f run_one; export dir secs cpus
status=0
xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1" "$2"' <"$list" || status=1
exit $status
