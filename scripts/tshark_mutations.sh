#!/usr/bin/env bash
# The long run of the dissector's mutation test: the real tshark on many
# seeded random cuts, snap lengths and byte flips of a real captured session
# (the test command runs 12 of them). Any Lua error fails it.
#
#   CN_TSHARK_MUTATIONS  cases to run (default 400, about 2 minutes)
#   CN_BUILD_DIR         the release build to use (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CN_BUILD_DIR:-$root/build/release}
cases=${CN_TSHARK_MUTATIONS:-400}
cmake --build "$build" --target wireshark_capture_test cn-protoc cn-refserver >/dev/null
CN_SOURCE_DIR=$root CN_BINARY_DIR=$build CN_TSHARK_MUTATIONS=$cases \
  "$build/tests/integration/wireshark/wireshark_capture_test" \
  --gtest_filter='WiresharkCapture.RandomlyDamagedCapturesRaiseNoLuaError'
