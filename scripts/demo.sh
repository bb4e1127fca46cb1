#!/usr/bin/env bash
# Builds what the demo needs and runs one session on loopback.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh >/dev/null
mkdir -p build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/release.configure.log 2>&1 \
  || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "$(nproc)" --target cn-demo >build/release.demo-build.log 2>&1 \
  || { tail -50 build/release.demo-build.log; exit 1; }
exec build/release/tools/demo/cn-demo "$@"
