# Sourced by scripts/format.sh and scripts/check_style.sh with their argument,
# the tree's root (default: this tree): goes there, and names the sources that
# clang-format keeps (cn_cxx_files) and the clang-format that does it
# ($cn_format).

# cn_cxx_files: the sources, NUL-separated, relative to the root. In a git
# checkout, those git tracks or would track; elsewhere every one below the
# root. Left out: build trees, and the generated test vectors of
# tests/fixtures/.
cn_cxx_files() {
  local patterns=('*.h' '*.hpp' '*.c' '*.cc' '*.cpp')
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- "${patterns[@]}" ':!:build/**' ':!:tests/fixtures/**'
  else
    find . \( -path ./build -o -path ./tests/fixtures -o -name '.*' ! -name . \) -prune -o \
      -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -printf '%P\0'
  fi
}

cn_style_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "${1:-$cn_style_scripts/..}"
# One release of clang-format: another one lays out some lines differently.
if ! cn_format=$(command -v clang-format-14); then
  echo "style: clang-format-14 is missing (scripts/packages/style.txt)" >&2
  exit 1
fi
