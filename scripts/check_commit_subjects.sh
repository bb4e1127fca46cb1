#!/usr/bin/env bash
# Holds the subjects of new commits to the house form: "area: one change",
# under 72 characters. Checks
# the commits since BASE only (default: origin/main, else main), so the
# history before the rule stays as it is. Merge commits are left out.
# scripts/check_commit_subjects.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-}
if [ -z "$base" ]; then
  for candidate in origin/main main; do
    if git rev-parse -q --verify "$candidate^{commit}" >/dev/null; then
      base=$candidate
      break
    fi
  done
fi
[ -n "$base" ] || { echo "check_commit_subjects: give the base commit" >&2; exit 2; }
bad=0
count=0
while IFS=$'\t' read -r sha subject; do
  count=$((count + 1))
  why=""
  if [ ${#subject} -ge 72 ]; then
    why="${#subject} characters (under 72)"
  elif ! [[ $subject =~ ^[A-Za-z0-9_.+/-]+(,\ [A-Za-z0-9_.+/-]+)*:\ [^[:space:]] ]]; then
    why="not of the form \"area: one change\""
  fi
  if [ -n "$why" ]; then
    echo "${sha:0:12} $subject: $why"
    bad=$((bad + 1))
  fi
done < <(git log --no-merges --format='%H%x09%s' "$base..HEAD")
if [ $bad -gt 0 ]; then
  echo "check_commit_subjects: $bad of $count commit(s) since $base" >&2
  exit 1
fi
echo "check_commit_subjects: $count commit(s) since $base hold"
