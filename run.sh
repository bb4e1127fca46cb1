#!/usr/bin/env bash
# ./run.sh demo   build and run the demo session on loopback
# ./run.sh test   the whole test suite (installs what it needs)
# ./run.sh release  the Windows kit, the Debian packages and the .tar.gz in dist/
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}" in
  demo) shift; exec bash "$here/scripts/demo.sh" "$@" ;;
  test) shift; exec bash "$here/scripts/test.sh" "$@" ;;
  release) shift; exec bash "$here/scripts/release.sh" "$@" ;;
  *) echo "usage: ./run.sh demo | ./run.sh test | ./run.sh release" >&2; exit 2 ;;
esac
