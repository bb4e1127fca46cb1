#!/usr/bin/env bash
# Installs a build (default build/release) under a temporary prefix and builds
# the consumer project in tests/consumer against it both ways, find_package
# and pkg-config, and runs both programs; then follows the README's guide as a
# new user would (scripts/newcomer.sh).
#   bash scripts/consumer.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/release}
[ -f "$build/CMakeCache.txt" ] || { echo "consumer: $build is not a configured build" >&2; exit 1; }
cmake --build "$build" --target ClientNetwork >/dev/null
prefix=$(mktemp -d /tmp/cn-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

# Nothing of the source tree may be needed: the consumer sees only the prefix.
cmake -S tests/consumer -B "$prefix/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer-cmake" >/dev/null
(cd "$prefix" && LD_LIBRARY_PATH="$prefix/lib" "$prefix/consumer-cmake/consumer")

pcdir=$(dirname "$(find "$prefix" -name clientnetwork.pc | head -1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs clientnetwork)
version=$(PKG_CONFIG_PATH="$pcdir" pkg-config --modversion clientnetwork)
g++ -std=c++17 tests/consumer/main.cpp $flags -DCN_EXPECTED_VERSION="\"$version\"" -o "$prefix/consumer-pc"
(cd "$prefix" && LD_LIBRARY_PATH="$prefix/lib" "$prefix/consumer-pc")
echo "consumer: find_package and pkg-config builds both work"

# The Python package, when the build has it: found by Debian's Python from
# the prefix alone, the shared library through the extension's run path.
pydir=$(find "$prefix" -type d -name clientnetwork -path "*dist-packages*" | head -1)
if [ -n "$pydir" ]; then
  (cd "$prefix" && PYTHONPATH=$(dirname "$pydir") /usr/bin/python3 -c "
import clientnetwork, clientnetwork.locust
assert clientnetwork.Schema('$root/examples/game.xml').messages[1000] == 'chat'
print('consumer: the Python package imports from', clientnetwork.__file__)")
fi

bash scripts/newcomer.sh "$build"
