#!/bin/bash
# The Debian package CPack makes from this build, in a directory of its own:
# every file where the distribution's display modes have theirs, the
# control fields, stripped binaries that run from the unpacked tree, a
# manual page man reads without a warning, the changelog's version, no
# error from lintian; and `cmake --install`'s manifest naming exactly the
# package's files, so that removing by it leaves nothing behind.
# Usage: package_test.sh <cpack> <build dir> <version> <libdir>
# Exit codes: 0 pass, 1 fail, 77 skipped (a tool is missing).
set -u

cpack=$1
build=$2
version=$3
libdir=/usr/$4
say() { echo "package-test: $*" >&2; }
fail() {
  say "FAIL: $*"
  exit 1
}
skip() {
  say "SKIP: $*"
  exit 77
}
for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian man readelf file; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (see deps/test.txt)"
done
work=$(mktemp -d /tmp/brisalto-package-test.XXXXXX) || fail "no temporary directory"
trap 'rm -rf "$work"' EXIT
# The tools' own scratch files (lintian leaves some) go with the work.
export TMPDIR=$work

"$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -n 5 "$work/cpack.log")"
deb=$work/out/brisalto_${version}_amd64.deb
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work/out")"

# --- the files, where the distribution's hacks have theirs --------------------
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 ($7 ? " " $7 " " $8 : "") }' |
  sort >"$work/files"
bundle=$libdir/Brisalto.saver/Contents
sort >"$work/expected" <<LIST
/usr/bin/brisalto
$libdir/libbrisalto-platform.so
$bundle/Info
$bundle/Linux/Brisalto.so
$bundle/Resources/Brisalto.tiff
/usr/libexec/xscreensaver/brisalto -> ../../bin/brisalto
/usr/share/xscreensaver/config/brisalto.xml
/usr/share/man/man6/brisalto.6x.gz
/usr/share/applications/screensavers/brisalto.desktop
/usr/share/doc/brisalto/copyright
/usr/share/doc/brisalto/changelog.gz
LIST
diff -u "$work/expected" "$work/files" >&2 || fail "the package's files are not the expected ones"

# --- the control fields ------------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = brisalto ] && [ "$(field Version)" = "$version" ] &&
  [ "$(field Architecture)" = amd64 ] && [ "$(field Section)" = x11 ] &&
  [ "$(field Suggests)" = xscreensaver ] || fail "fields: $(dpkg-deb --field "$deb")"
for library in libc6 libegl1 libx11-6 libgdk-pixbuf-2.0-0 libpng16-16; do
  field Depends | grep -qE "(^|, )$library( |,|$)" || fail "Depends lacks $library: $(field Depends)"
done
# No maintainer scripts: nothing to run, and apt remove leaves no trace.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "the control archive holds: $control"

# --- the unpacked tree: stripped, and it runs ---------------------------------
dpkg-deb --extract "$deb" "$work/root"
root=$work/root
for elf in usr/bin/brisalto "${libdir#/}/libbrisalto-platform.so" "${bundle#/}/Linux/Brisalto.so"; do
  readelf -S "$root/$elf" | grep -qE '\.(symtab|debug_info)' && fail "$elf is not stripped"
done
[ "$("$root/usr/bin/brisalto" --version)" = "brisalto $version" ] || fail "the unpacked program's --version"
"$root/usr/bin/brisalto" --headless --frames 1 --size 32x24 --output "$work/frame.png" >"$work/run.log" 2>&1 &&
  [ -s "$work/frame.png" ] || fail "the unpacked program did not render: $(cat "$work/run.log")"
grep -qx 'Exec=/usr/libexec/xscreensaver/brisalto --root' \
  "$root/usr/share/applications/screensavers/brisalto.desktop" || fail "the desktop entry's Exec"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
  "$root/usr/share/man/man6/brisalto.6x.gz" >/dev/null 2>"$work/man.log"
[ ! -s "$work/man.log" ] || fail "man warns: $(cat "$work/man.log")"
head -n 1 "$root/usr/share/doc/brisalto/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
changelog=$(zcat "$root/usr/share/doc/brisalto/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$changelog" = "$version" ] || fail "the changelog's latest version is $changelog, not $version"

# --- lintian: no error ----------------------------------------------------------------
lintian "$deb" >"$work/lintian.log" 2>&1
grep -E '^E: ' "$work/lintian.log" >&2 && fail "lintian reports errors"
say "lintian: $(grep -cE '^[WE]: ' "$work/lintian.log") warnings"

# --- the manifest names exactly the package's files ----------------------------
# (its own component's manifest, so other installs from this build do not race it)
cmake --install "$build" --prefix "$work/prefix/usr" --component Unspecified >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(tail -n 3 "$work/install.log")"
sed "s|^$work/prefix||" "$build/install_manifest_Unspecified.txt" | sort >"$work/manifest"
sed 's/ -> .*//' "$work/files" | diff -u - "$work/manifest" >&2 || fail "the manifest differs from the package"
xargs -d '\n' rm -f <"$build/install_manifest_Unspecified.txt"
left=$(find "$work/prefix" ! -type d)
[ -z "$left" ] || fail "removing by the manifest left: $left"
say "$(wc -l <"$work/files") files in $(basename "$deb"), $(stat -c %s "$deb") bytes"
exit 0
