#!/usr/bin/env bash
# The whole test suite, from a fresh machine: packages, a release build with
# every test (unit, integration against real peers, benchmark smoke runs), the
# unit tests under ASan+UBSan, the threaded tests under TSan, a short run of
# every fuzz target, the installed package used by a consumer, and then the
# 32-bit Windows DLL with its tests under Wine. The cheap checks of the tree
# (layering, style) come first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/setup.sh

stage() { printf '\n==== %s ====\n' "$*"; }

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
}
mkdir -p build

stage "layering and style"
python3 scripts/check_layers.py
bash scripts/check_style.sh

stage "release build"
build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCN_BUILD_TESTS=ON -DCN_BUILD_BENCH=ON \
  -DPython_EXECUTABLE=/usr/bin/python3

stage "sanitizer build (ASan + UBSan)"
build build/asan -DCMAKE_BUILD_TYPE=Debug -DCN_SANITIZE=address,undefined -DCN_BUILD_BENCH=OFF

stage "thread sanitizer build"
build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCN_SANITIZE=thread -DCN_BUILD_BENCH=OFF

stage "unit tests under ASan + UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -L unit --output-on-failure -j "$jobs"

stage "threaded tests under TSan"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan -L tsan --output-on-failure -j "$jobs"

stage "fuzzing"
bash scripts/fuzz.sh

stage "the installed package, used by a consumer project"
bash scripts/consumer.sh

stage "every test of the release build (unit, integration, benchmark smoke)"
ctest --test-dir build/release --output-on-failure -j "$jobs"

stage "the 32-bit Windows DLL and its tests under Wine"
CN_WIN32_HOST_BUILD=$root/build/release bash scripts/win32.sh
