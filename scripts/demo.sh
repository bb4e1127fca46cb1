#!/usr/bin/env bash
# ./run.sh demo: installs what the demo needs (scripts/packages/demo.txt),
# builds it with the tools it drives and what `cmake --install build/release`
# installs, and runs one whole session on loopback. Arguments go to cn-demo
# (--help, --proxy URL, ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
say() { printf 'demo: %s\n' "$*" >&2; }

say "checking the Debian packages the demo needs (scripts/packages/demo.txt)"
bash scripts/setup.sh scripts/packages/demo.txt >build/setup.log 2>&1 || { cat build/setup.log; exit 1; }
# The tests and benchmarks need packages of their own (./run.sh test installs
# them); a build that has them already keeps them.
options=()
if ! grep -qs '^CN_BUILD_TESTS:BOOL=ON' build/release/CMakeCache.txt; then
  options+=(-DCN_BUILD_TESTS=OFF -DCN_BUILD_BENCH=OFF)
fi
say "building cn-demo, the library and the tools in build/release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" \
  >build/release.configure.log 2>&1 || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "$(nproc)" \
  --target cn-demo ClientNetwork cn-protoc cn-pack cn-refserver cn-bridge-end cn-relay \
  >build/release.demo-build.log 2>&1 || { tail -50 build/release.demo-build.log; exit 1; }
exec build/release/tools/demo/cn-demo "$@"
