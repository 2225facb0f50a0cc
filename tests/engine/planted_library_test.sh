#!/bin/sh
# The program run from a folder holding a library under each name the
# program, the platform library and the module need (libpng16.so.16,
# libc.so.6, ...): --version and a headless frame work as anywhere else, and
# no planted library is loaded (its constructor would leave a file and end
# the process with 86). The same with a copy of the bundle in that folder, as
# in a shared one (/tmp/Brisalto.saver): the module searches nothing beside it.
# Usage: planted_library_test.sh <brisalto program> <planted library>
set -u
program=$1
planted=$2
lib=$(dirname "$program")/../lib/brisalto
fail() {
  echo "FAIL: $*" | head -n 5
  exit 1
}
dir=$(mktemp -d "${TMPDIR:-/tmp}/brisalto-planted-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
names=$(for object in "$program" "$lib/libbrisalto-platform.so" \
  "$lib/Brisalto.saver/Contents/Linux/Brisalto.so"; do
  readelf -d "$object" | sed -n 's/.*(NEEDED).*: \[\(.*\)\]$/\1/p'
done | sort -u)
printf '%s\n' "$names" | grep -qx 'libpng16.so.16' || fail "the program no longer needs libpng16.so.16"
for name in $names; do cp "$planted" "$dir/$name"; done

version=$(cd "$dir" && "$program" --version 2>&1)
code=$?
[ ! -e "$dir/planted-library-ran" ] || fail "--version loaded a planted library"
[ "$code" -eq 0 ] || fail "--version exited $code: $version"
case $version in "brisalto "*) ;; *) fail "--version said: $version" ;; esac

run=$(cd "$dir" && "$program" --headless --frames 1 --size 64x48 --output out 2>&1)
code=$?
[ ! -e "$dir/planted-library-ran" ] || fail "a headless run loaded a planted library"
[ "$code" -eq 0 ] || fail "a headless run exited $code: $run"
[ -s "$dir/out/frame-0001.png" ] || fail "a headless run wrote no frame: $run"
cp -R "$lib/Brisalto.saver" "$dir/Brisalto.saver"
run=$(cd "$dir" && "$program" --headless --frames 1 --size 64x48 --bundle "$dir/Brisalto.saver" \
  --output shared 2>&1)
code=$?
[ ! -e "$dir/planted-library-ran" ] || fail "a bundle in the folder loaded a planted library"
[ "$code" -eq 0 ] || fail "a run of the bundle in the folder exited $code: $run"
[ -s "$dir/shared/frame-0001.png" ] || fail "a run of the bundle in the folder wrote no frame: $run"
echo "$(printf '%s\n' "$names" | wc -l) planted libraries, none loaded"
