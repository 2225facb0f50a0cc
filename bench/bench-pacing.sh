#!/bin/bash
# Frame pacing of the window loop: runs brisalto in a SIZE window on a
# private Xvfb for DURATION seconds at its 1/30 s interval, stops it with
# SIGTERM, and prints the frames presented, the frames expected (DURATION
# times 30), the longest interval between presents and how many were over
# two intervals, from the summary line brisalto prints at exit with --fps.
# Usage: bench/bench-pacing.sh <build dir>
# Environment: DURATION (seconds, default 600), SIZE (default 1280x720),
# LP_NUM_THREADS (passed on). A headless frame of the size first, so that
# Mesa's shaders are compiled before the run.
set -eu

duration=${DURATION:-600}
size=${SIZE:-1280x720}
rate=30
BENCH_NAME=bench-pacing
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
bench_workdir
start_xvfb "$size"

"$brisalto" --headless --frames 1 --size "$size" --output "$work/first.png" 2>"$work/log" ||
  die "brisalto cannot draw a $size frame: $(tail -n 3 "$work/log")"
say "running brisalto for ${duration} s in a ${size} window on $DISPLAY"
"$brisalto" --window --size "$size" --fps 2>"$work/log" &
child_pid=$!
sleep "$duration"
end_child || die "brisalto failed: $(tail -n 3 "$work/log")"

line=$(fps_summary "$work/log")
read -r frames span mean longest late <<<"$(sed -E \
  's/^brisalto: ([0-9]+) frames in ([0-9.]+) s, mean interval ([0-9.]+) ms, longest ([0-9.]+) ms, ([0-9]+) over two intervals.*/\1 \2 \3 \4 \5/' \
  <<<"$line")"
awk -v f="$frames" -v s="$span" -v m="$mean" -v l="$longest" -v k="$late" -v r="$rate" -v d="$duration" 'BEGIN {
  expected = d * r
  printf "frames %d, expected %d (%+.2f%%), first to last present %.2f s, mean interval %.2f ms, longest %.2f ms (%.2f intervals), %d over two intervals\n",
    f, expected, (f - expected) * 100 / expected, s, m, l, l * r / 1000, k
}'
echo "$line"
