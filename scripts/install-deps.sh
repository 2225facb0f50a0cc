#!/bin/sh
# Installs the Debian packages of the lists named on the command line
# (deps/<name>.txt: build, test) that are not yet present. Quiet and quick
# when everything is there already; needs root (or sudo) only to install.
# Usage: scripts/install-deps.sh build [test]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 build [test]" >&2; exit 2; }

wanted=""
for name in "$@"; do
  list="$here/deps/$name.txt"
  stamp="$here/build/.deps-$name-stamp"
  [ -f "$list" ] || { echo "brisalto: no package list $list" >&2; exit 2; }
  # Fast path: the list has not changed since its last complete install.
  [ -f "$stamp" ] && [ "$stamp" -nt "$list" ] && continue
  wanted="$wanted $(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$list")"
done

missing=""
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing="$missing $pkg"
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    sudo=""
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo="sudo"
  else
    echo "brisalto: missing Debian packages:$missing" >&2
    echo "brisalto: install them with: sudo apt-get install -y$missing" >&2
    exit 1
  fi
  echo "brisalto: installing$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing >&2
fi
mkdir -p "$here/build"
for name in "$@"; do touch "$here/build/.deps-$name-stamp"; done
