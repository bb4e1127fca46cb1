#!/usr/bin/env bash
# Installs every Debian package the project needs (the lists in
# scripts/packages/*.txt, or the list files given) when one is missing. Safe
# to run again and again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# win32.txt is the Windows cross build's, installed by scripts/win32.sh (it
# needs a foreign architecture first).
if [ $# -gt 0 ]; then
  lists="$*"
else
  lists=$(ls "$here"/packages/*.txt | grep -v '/win32\.txt$')
fi
wanted=$(cat $lists | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# One query for all of them: a query per package costs seconds in all.
# Both the plain name and the one with its architecture (wine32:i386) count.
installed=$(dpkg-query -W -f='${Package} ${binary:Package} ${Status}\n' $wanted 2>/dev/null \
  | awk '$3 == "install" && $4 == "ok" && $5 == "installed" { print $1; print $2 }' || true)
missing=()
for p in $wanted; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all $(echo "$wanted" | wc -l) packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Several builds of one machine may install at once: wait for dpkg's lock
# instead of failing on it.
lock=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${lock[@]}" update -qq
$SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" </dev/null
