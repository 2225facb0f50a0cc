#!/bin/bash
# llvmpipe's settings as brisalto chooses them, and what every other one
# costs, so that the choice can be checked: for each frame size, a first
# start with an empty cache calibrates (its report gives the choice and how
# long the calibration took); then BRISALTO_CALIBRATION=every measures every
# thread count from 0 to the CPUs at both vector widths, each in a child as
# the calibration does. Prints a Markdown table per size, the choice marked,
# and the time a calibration takes at each size. Last, the time from the
# program's start to its first frame on disk with a warm cache, against the
# same with both settings given by hand (no cache read at all).
# Usage: scripts/bench-calibration.sh <build dir>
# Environment: SIZES (default "1280x720 1920x1080 2560x1440 3840x2160"),
# TIMED_SIZES (calibrated for its time only, besides SIZES; default 640x480),
# STARTS (first-frame runs, default 10).
set -eu

sizes=${SIZES:-1280x720 1920x1080 2560x1440 3840x2160}
timed=$(printf '%s\n' ${TIMED_SIZES-640x480} $sizes | awk '!seen[$0]++')
starts=${STARTS:-10}
BENCH_NAME=bench-calibration
# shellcheck source=scripts/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
bench_workdir
unset LP_NUM_THREADS LP_NATIVE_VECTOR_WIDTH

# calibrate SIZE MODE: a headless start at SIZE with the report on, its
# cache in $work/cache-SIZE; prints what the program reported.
calibrate() {
  XDG_CACHE_HOME=$work/cache-$1 BRISALTO_CALIBRATION=$2 "$brisalto" --headless --frames 1 \
    --size "$1" --output "$work/frame.png" 2>&1 >/dev/null | grep -E 'calibration|settings for'
}

say "machine: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) CPUs usable, load $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A chosen=() took=()
for size in $timed; do
  report=$(calibrate "$size" report)
  line=$(grep 'settings for' <<<"$report")
  chosen[$size]=$(sed -E 's/.*settings for [0-9x]+: (.*) \(measured.*/\1/' <<<"$line")
  took[$size]=$(sed -nE 's/.*measured in ([0-9.]+) s.*/\1/p' <<<"$line")
  say "$size: ${chosen[$size]}, calibrated in ${took[$size]:-?} s ($(grep -c '^brisalto: calibration' <<<"$report") settings measured)"
done

for size in $sizes; do
  echo
  echo "### $size: chosen ${chosen[$size]} (calibration ${took[$size]:-?} s)"
  echo
  echo "| LP_NUM_THREADS | LP_NATIVE_VECTOR_WIDTH | drawn ms/frame | CPU ms/frame | within half of 1/30 s | |"
  echo "|---:|---:|---:|---:|:---:|---|"
  calibrate "$size" every | grep '^brisalto: calibration.*drawn in' |
    sed -E 's/.*: (LP_NUM_THREADS=([0-9]+))? ?(LP_NATIVE_VECTOR_WIDTH=([0-9]+))?[^:]*: drawn in ([0-9.]+) ms, CPU ([0-9.]+) ms.*/\2 \4 \5 \6/' |
    sort -k2,2nr -k1,1n |
    awk -v chosen="${chosen[$size]}" '{
      setting = "LP_NUM_THREADS=" $1 " LP_NATIVE_VECTOR_WIDTH=" $2
      printf "| %s | %s | %.2f | %.2f | %s | %s |\n", $1, $2, $3, $4, ($3 <= 1000 / 60 ? "yes" : "no"),
        (setting == chosen ? "**chosen**" : "")
    }'
done

# first_frame ENV...: milliseconds from the start of a 1280x720 headless run
# to its first frame file, median of $starts runs, with the environment ENV.
first_frame() {
  local times=()
  for _ in $(seq "$starts"); do
    rm -rf "$work/frames"
    local begun=$EPOCHREALTIME
    env "$@" "$brisalto" --headless --frames 2 --size 1280x720 --output "$work/frames" 2>/dev/null &
    child_pid=$!
    until [ -e "$work/frames/frame-0001.png" ] || ended "$child_pid"; do :; done
    local now=$EPOCHREALTIME
    wait "$child_pid" || die "brisalto failed"
    child_pid=
    times+=("$(awk -v a="$begun" -v b="$now" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
    printf "median %.1f ms (min %.1f, max %.1f, %d runs)", t[int((NR + 1) / 2)], t[1], t[NR], NR }'
}

calibrate 1280x720 report >/dev/null  # warm: the entry is there
settings=${chosen[1280x720]}
echo
echo "First frame at 1280x720, from the start of the program to frame-0001.png on disk:"
echo "- warm cache: $(first_frame XDG_CACHE_HOME="$work/cache-1280x720")"
# shellcheck disable=SC2086 # the chosen settings, one word each
echo "- both settings given by hand, no cache read: $(first_frame $settings)"
