#!/bin/sh
# Every program and shared object of the build tree looks for libraries only
# in absolute folders or beside itself ($ORIGIN): an empty entry in its
# RUNPATH or RPATH, or a relative one, is the current directory, where any
# file named as one of its libraries would be loaded and its code run.
# Usage: library_paths_test.sh <build dir>
set -u
build=$1
for wanted in bin/brisalto lib/brisalto/libbrisalto-platform.so \
  lib/brisalto/Brisalto.saver/Contents/Linux/Brisalto.so; do
  [ -f "$build/$wanted" ] || { echo "FAIL: not built: $wanted"; exit 1; }
done
# One line per ELF file ("=" alone when it has no search list), then one per
# entry a list has that is neither absolute nor $ORIGIN's.
report=$(find "$build" -name CMakeFiles -prune -o -type f -size +1k -print 2>/dev/null | while IFS= read -r file; do
  [ "$(head -c 4 "$file" | tail -c 3)" = ELF ] || continue
  echo "="
  readelf -d "$file" 2>/dev/null | sed -n 's/.*(R[UN]*PATH).*: \[\(.*\)\]$/\1/p' | while IFS= read -r list; do
    # Split at every colon, keeping the empty entries a trailing one makes.
    printf '%s:\n' "$list" | tr ':' '\n' | sed '$d' | while IFS= read -r entry; do
      case $entry in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *) echo "${file#"$build"/}: searches '$entry' (in [$list])" ;;
      esac
    done
  done
done)
checked=$(printf '%s\n' "$report" | grep -c '^=$')
bad=$(printf '%s\n' "$report" | grep -v '^=$')
if [ -n "$bad" ]; then
  printf '%s\n' "$bad"
  echo "FAIL: library search entries that are the current directory or relative to it"
  exit 1
fi
echo "$checked ELF files, each searching for libraries only in absolute folders or beside itself"
