#!/usr/bin/env bash
# Lays out the tree's C and C++ sources by .clang-format, in place.
# scripts/format.sh [root]   (default: this tree)
set -euo pipefail
. "$(dirname "$0")/style_files.sh" "$@"
cn_cxx_files | xargs -0 -r -n 50 -P 4 "$cn_format" -i --style=file
echo "format: $(cn_cxx_files | tr -cd '\0' | wc -c) files laid out by $(basename "$cn_format")"
