#!/bin/bash
# Whether the rule's thread count holds 30 frames a second where it is
# tightest: brisalto in a window of each size on a private Xvfb for
# DURATION seconds, pinned to a CPU set with busy processes pinned beside
# it, and its frame rate from the --fps summary it prints at exit. Prints a
# Markdown table.
# Usage: bench/bench-hold.sh <build dir>
# Environment: DURATION (seconds, default 60), HOLD_CASES (default
# "1920x1080:0-3:4 3840x2160:all:0": size, taskset CPU list or all, busy
# processes).
set -eu

duration=${DURATION:-60}
cases=${HOLD_CASES:-1920x1080:0-3:4 3840x2160:all:0}
BENCH_NAME=bench-hold
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
bench_workdir

echo "| size | CPUs | busy beside | raster threads | frames/s over ${duration} s | longest interval ms | over two intervals |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for c in $cases; do
  IFS=: read -r size cpuset busy <<<"$c"
  pin "$cpuset"
  cpus=$(cpus_of "$cpuset")
  start_busy "$busy"
  start_xvfb "$size"
  "${pinned[@]}" "$brisalto" --window --size "$size" --fps 2>"$work/log" &
  child_pid=$!
  sleep "$duration"
  rasters=$(raster_threads "$child_pid")
  end_child || die "brisalto failed: $(tail -n 3 "$work/log")"
  stop_xvfb
  stop_busy
  line=$(fps_summary "$work/log")
  read -r frames span longest late <<<"$(sed -E \
    's/^brisalto: ([0-9]+) frames in ([0-9.]+) s, .*longest ([0-9.]+) ms, ([0-9]+) over two.*/\1 \2 \3 \4/' \
    <<<"$line")"
  awk -v s="$size" -v c="$cpus" -v b="$busy" -v r="$rasters" -v f="$frames" -v sp="$span" \
    -v l="$longest" -v k="$late" 'BEGIN {
    printf "| %s | %d | %d | %d | %.2f | %.1f | %d |\n", s, c, b, r, (f - 1) / sp, l, k }'
done
