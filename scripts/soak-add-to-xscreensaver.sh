#!/bin/bash
# Stops brisalto --add-to-xscreensaver at random moments, each of SIGTERM and
# SIGKILL the given number of times (200), on a home holding a 1 MiB
# ~/.xscreensaver the settings dialog wrote. After each stop the file must be
# the old one or the new one, whole; after a SIGTERM nothing but the backup
# may be beside it; and the next run must leave the new file and the old
# one's backup, nothing else. A soak for developers, not a CI step (a minute
# or so): it prints one line of counts per signal and exits 1 when a stop
# broke the file or left something.
# Usage: scripts/soak-add-to-xscreensaver.sh [brisalto program] [stops]
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/default/bin/brisalto}
stops=${2:-200}
say() { echo "soak-add-to-xscreensaver: $*" >&2; }
[ -x "$program" ] || { say "no program $program (make build)"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brisalto-soak.XXXXXX") || exit 1
child=
cleanup() {
  [ -n "$child" ] && kill -KILL "$child" 2>/dev/null && wait "$child" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

old=$work/old
cp "$here/tests/engine/xscreensaver/data/xscreensaver-settings-6.06" "$old"
awk 'BEGIN { for (i = 0; i < 25000; i++) printf "# kept from an older setup, line %d\n", i }' >>"$old"

add() { HOME=$1 "$program" --add-to-xscreensaver >/dev/null 2>&1; }
fresh() {
  rm -rf "$work/home"
  mkdir "$work/home"
  cp "$old" "$work/home/.xscreensaver"
}
# What is beside the file other than its backup of the old file.
beside() {
  local name
  for name in "$work/home"/.xscreensaver?*; do
    [ -e "$name" ] || continue
    [ "$name" = "$work/home/.xscreensaver.bak" ] && cmp -s "$name" "$old" && continue
    echo "${name##*/}"
  done
}

# The new file, and how long a whole run takes (the stops fall within it).
fresh
start=$(date +%s%N)
add "$work/home" || { say "a run without a stop failed"; exit 1; }
span_us=$((($(date +%s%N) - start) / 1000))
cp "$work/home/.xscreensaver" "$work/new"
say "a whole run takes $span_us us; stops fall at random within it"

failed=0
for signal in TERM KILL; do
  stopped=0 old_after=0 new_after=0 broken=0 left_after_stop=0 left_after_next=0
  for ((i = 0; i < stops; i++)); do
    fresh
    delay=$(printf '%d.%06d' 0 $(((RANDOM * 32768 + RANDOM) % span_us)))
    HOME=$work/home exec "$program" --add-to-xscreensaver >/dev/null 2>&1 &
    child=$!
    sleep "$delay"
    kill -s "$signal" "$child" 2>/dev/null
    { wait "$child"; } 2>/dev/null
    code=$?
    child=
    [ "$code" -gt 128 ] && stopped=$((stopped + 1))
    if cmp -s "$work/home/.xscreensaver" "$old"; then
      old_after=$((old_after + 1))
    elif cmp -s "$work/home/.xscreensaver" "$work/new"; then
      new_after=$((new_after + 1))
    else
      broken=$((broken + 1))
    fi
    [ -n "$(beside)" ] && left_after_stop=$((left_after_stop + 1)) && [ "$left_after_stop" = 1 ] &&
      say "SIG$signal, after the stop: $(beside | tr "\n" " ")"
    if ! add "$work/home" || ! cmp -s "$work/home/.xscreensaver" "$work/new" ||
      [ -n "$(beside)" ] || ! cmp -s "$work/home/.xscreensaver.bak" "$old"; then
      left_after_next=$((left_after_next + 1))
      [ "$left_after_next" = 1 ] && say "SIG$signal, after the next run: $(beside | tr '\n' ' ')"
    fi
  done
  echo "SIG$signal: $stops stops, $stopped ended by the signal; the file old $old_after," \
    "new $new_after, neither $broken; something beside it after the stop" \
    "$left_after_stop, after the next run $left_after_next"
  [ "$broken" = 0 ] && [ "$left_after_next" = 0 ] || failed=1
  [ "$signal" = TERM ] && [ "$left_after_stop" != 0 ] && failed=1
done
exit "$failed"
