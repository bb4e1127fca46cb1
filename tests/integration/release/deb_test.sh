#!/usr/bin/env bash
# The Linux packages as a user takes them: CPack makes the Debian packages
# (the library, -dev, the tools, the Python package when the build has it)
# and the .tar.gz of a build (or they are given); each package declares what
# its programs and libraries need, so apt can pull it in; dpkg installs them
# into a throw-away root made here; the README's newcomer builds and runs a
# game against that root (scripts/newcomer.sh), and again against the
# unpacked .tar.gz.
#   deb_test.sh SOURCE_DIR BUILD_DIR [PACKAGE_DIR]
set -euo pipefail
src=$1 build=$2 given=${3:-}
work=$(mktemp -d /tmp/cn-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  printf 'packages: FAILED: %s\n' "$*" >&2
  exit 1
}
say() { printf 'packages: %s\n' "$*"; }

if [ -n "$given" ]; then
  pkgs=$given
else
  pkgs=$work/packages
  (cd "$build" && cpack -G "DEB;TGZ" -B "$pkgs") >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
lib=$pkgs/libclientnetwork${version%%.*}_${version}-1_${arch}.deb
dev=$pkgs/libclientnetwork-dev_${version}-1_${arch}.deb
tools=$pkgs/clientnetwork-tools_${version}-1_${arch}.deb
tgz=$pkgs/ClientNetwork-${version}-linux-${arch}.tar.gz
debs=("$lib" "$dev" "$tools")
# The Python package, when the build made one.
py=$pkgs/python3-clientnetwork_${version}-1_${arch}.deb
if grep -q '^CN_BUILD_PYTHON:BOOL=ON' "$build/CMakeCache.txt" && [ -d "$build/python/clientnetwork" ]; then
  debs+=("$py")
fi
for f in "${debs[@]}" "$tgz"; do
  [ -s "$f" ] || fail "no $(basename "$f") among: $(ls "$pkgs")"
done
for f in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$f" Version)" = "$version-1" ] || fail "$(basename "$f") is not of version $version-1"
done

# ---- what each package declares it needs
# Every shared library that a program or library of a package needs comes
# from a package it depends on (or from itself).
for f in "${debs[@]}"; do dpkg-deb -x "$f" "$work/x-$(dpkg-deb -f "$f" Package)"; done
for f in "${debs[@]}"; do
  name=$(dpkg-deb -f "$f" Package)
  depends=$(dpkg-deb -f "$f" Depends)
  x=$work/x-$name
  while IFS= read -r elf; do
    for needed in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$(find "$x" -name "$needed" -print -quit)" ] && continue
      # One of these packages, or one of the machine's.
      owner=$(find "$work" -maxdepth 1 -name 'x-*' -exec sh -c 'find "$1" -name "$2" | grep -q . && basename "$1"' _ {} "$needed" \; |
        sed 's/^x-//' | head -n 1)
      if [ -z "$owner" ]; then
        # The machine's copy for this architecture, as the loader finds it.
        path=$(ldconfig -p | awk -v n="$needed" -v m="/$multiarch/" '$1 == n && index($NF, m) && !p {p = $NF} END {print p}')
        [ -n "$path" ] || fail "$name: the loader finds no $needed for $multiarch"
        owner=$( (dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null || true) |
          head -n 1 | cut -d: -f1)
      fi
      [ -n "$owner" ] || fail "$name: no package of this machine holds $needed"
      tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | grep -qxF "$owner" ||
        fail "$name: ${elf#"$x"} needs $needed (from $owner), which Depends does not name: $depends"
    done
  done < <(find "$x" -type f \( -perm -u+x -o -name '*.so*' \) -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
  say "$name $version-1 depends on: $depends"
done
dpkg-deb -f "$dev" Depends | grep -qF "libclientnetwork${version%%.*} (= $version-1)" ||
  fail "the -dev package does not depend on its library of the same version"
dpkg-deb -f "$dev" Depends | grep -qF "clientnetwork-tools (= $version-1)" ||
  fail "the -dev package does not depend on the tools cn_add_protocol runs"
# apt finds every one of those dependencies (a simulated install of the files).
apt-get install -s "${debs[@]}" >"$work/apt.log" 2>&1 || fail "apt cannot install the packages: $(cat "$work/apt.log")"

# Every tool of the build is in the tools package.
for t in cn-protoc cn-pack cn-refserver cn-bridge-end cn-relay; do
  if [ -n "$(find "$build/tools" -name "$t" -type f -print -quit)" ]; then
    [ -x "$work/x-$(dpkg-deb -f "$tools" Package)/usr/bin/$t" ] || fail "the tools package has no $t"
  fi
done

# ---- installed by dpkg into a throw-away root
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
as_user=()
[ "$(id -u)" -eq 0 ] || as_user=(--force-not-root)
# The root holds nothing but these packages: the system's libraries they
# depend on are this machine's own, and their maintainer scripts (which do
# nothing) run outside it, as the root has no shell.
dpkg --root="$root" "${as_user[@]}" --force-depends --force-script-chrootless --log=/dev/null -i "${debs[@]}" \
  >"$work/dpkg.log" 2>&1 ||
  fail "dpkg: $(cat "$work/dpkg.log")"
for f in "${debs[@]}"; do
  name=$(dpkg-deb -f "$f" Package)
  dpkg --root="$root" -s "$name" 2>/dev/null | grep -qx 'Status: install ok installed' || fail "$name is not installed"
done
[ -e "$(find "$root/usr/lib" -name "libClientNetwork.so.${version%%.*}" -print -quit)" ] ||
  fail "no libClientNetwork.so.${version%%.*} under $root/usr/lib"
say "dpkg installed ${#debs[@]} packages into a throw-away root"
if [ -e "$py" ] && [ "${#debs[@]}" -gt 3 ]; then
  # The Python package loads the installed library (its rpath is relative to
  # itself) and says the library's version.
  pydir=$(dirname "$(find "$root/usr/lib" -path '*clientnetwork/__init__.py' -print -quit)")
  [ -d "$pydir" ] || fail "the Python package installed no clientnetwork/"
  said=$(env -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$pydir")" /usr/bin/python3 -c \
    'import clientnetwork, os; print(clientnetwork.__version__, os.path.realpath(clientnetwork._clientnetwork.__file__))')
  [ "${said%% *}" = "$version" ] || fail "the Python package says version \"$said\", not $version"
  case "${said#* }" in "$(realpath "$root")"/*) ;; *) fail "Python loaded the package from ${said#* }" ;; esac
  loaded=$(env -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$pydir")" /usr/bin/python3 -c \
    'import clientnetwork; print(open("/proc/self/maps").read())' | grep -o '/[^ ]*libClientNetwork\.so[^ ]*' | sort -u)
  case "$loaded" in "$(realpath "$root")"/*) ;; *) fail "the Python package loaded the library from: $loaded" ;; esac
  # Built for the prefix /usr (as the release is), it lies where Debian's
  # python3 looks without PYTHONPATH.
  if grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt"; then
    /usr/bin/python3 -c 'import sys; print("\n".join(sys.path))' | grep -qx "$(dirname "${pydir#"$root"}")" ||
      fail "the Python package lies in ${pydir#"$root"}, which Debian's python3 does not search"
  fi
  say "python3-clientnetwork imports from the root, on the root's library: version ${said%% *}"
fi
CN_NEWCOMER_PREFIX=$root/usr bash "$src/scripts/newcomer.sh" >"$work/newcomer-deb.log" 2>&1 ||
  fail "the newcomer's game against the Debian packages: $(cat "$work/newcomer-deb.log")"
say "the newcomer's game built and ran against the installed packages"
# Removed again, every file goes with them.
names=()
for f in "${debs[@]}"; do names+=("$(dpkg-deb -f "$f" Package)"); done
dpkg --root="$root" "${as_user[@]}" --force-depends --force-script-chrootless --log=/dev/null -P "${names[@]}" \
  >"$work/purge.log" 2>&1 || fail "dpkg --purge: $(cat "$work/purge.log")"
left=$( (find "$root/usr" -type f 2>/dev/null || true) | head -n 5)
[ -z "$left" ] || fail "files left after the packages were removed: $left"

# ---- the .tar.gz, unpacked anywhere
mkdir -p "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
top=$(ls -d "$work"/tgz/ClientNetwork-*)
CN_NEWCOMER_PREFIX=$top bash "$src/scripts/newcomer.sh" >"$work/newcomer-tgz.log" 2>&1 ||
  fail "the newcomer's game against the .tar.gz: $(cat "$work/newcomer-tgz.log")"
say "the newcomer's game built and ran against the unpacked $(basename "$tgz")"
say "success"
