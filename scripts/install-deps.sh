#!/bin/sh
# Installs the Debian packages listed in deps/debian.txt that are not yet
# present. Quiet and quick when everything is there already.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
list="$here/deps/debian.txt"
stamp="$here/build/.deps-stamp"

# Fast path: the list has not changed since the last complete install.
if [ -f "$stamp" ] && [ "$stamp" -nt "$list" ]; then exit 0; fi

wanted=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$list")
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
mkdir -p "$here/build" && touch "$stamp"
