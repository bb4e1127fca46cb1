#!/usr/bin/env bash
# ./run.sh demo: installs what the demo needs, builds it with the tools it
# drives (build/release), and runs one whole session on loopback. Arguments
# go to cn-demo (--help, --proxy URL, ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
say() { printf 'demo: %s\n' "$*" >&2; }

say "checking the Debian packages (scripts/setup.sh)"
bash scripts/setup.sh >build/setup.log 2>&1 || { cat build/setup.log; exit 1; }
say "building cn-demo and the tools it drives in build/release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/release.configure.log 2>&1 \
  || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "$(nproc)" --target cn-demo >build/release.demo-build.log 2>&1 \
  || { tail -50 build/release.demo-build.log; exit 1; }
exec build/release/tools/demo/cn-demo "$@"
