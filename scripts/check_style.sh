#!/usr/bin/env bash
# The tree's style: its C and C++ sources as .clang-format lays them out
# (scripts/format.sh does that), and every text file as .editorconfig says
# (scripts/check_text.py). Names each file and line that is not.
# scripts/check_style.sh [root]   (default: this tree)
set -euo pipefail
. "$(dirname "$0")/style_files.sh" "$@"
status=0
if ! cn_cxx_files | xargs -0 -r -n 50 "$cn_format" --dry-run -Werror --style=file; then
  echo "check_style: sources not as .clang-format lays them out (bash scripts/format.sh)" >&2
  status=1
fi
python3 "$cn_style_scripts/check_text.py" . || status=1
[ $status -ne 0 ] || echo "check_style: $(cn_cxx_files | tr -cd '\0' | wc -c) sources as .clang-format lays them out"
exit $status
