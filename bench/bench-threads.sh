#!/bin/bash
# llvmpipe's rasteriser thread count against what brisalto costs and how
# long a frame takes: for each window size and LP_NUM_THREADS value, runs
# brisalto in a window of that size on a private Xvfb at its 30 frames a
# second and prints the process's CPU per frame (all threads, from /proc)
# and the mean time from the start of a frame's drawing to its present
# (the --fps summary's "drawing"). Prints a Markdown table.
# Usage: bench/bench-threads.sh <build dir>
# Environment: SECONDS_EACH (default 10), SIZES (default "1280x720 1920x1080"),
# THREADS (default "1 2 4 <CPUs> unset": the CPU count is llvmpipe's own
# default, unset is brisalto's rule for the size).
set -eu

each=${SECONDS_EACH:-10}
sizes=${SIZES:-1280x720 1920x1080}
threads_list=${THREADS:-1 2 4 $(nproc) unset}
BENCH_NAME=bench-threads
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
bench_workdir
start_xvfb 1920x1080

echo "| size | LP_NUM_THREADS | frames/s | CPU ms/frame | drawing ms/frame | longest interval ms |"
echo "|---|---|---:|---:|---:|---:|"
for size in $sizes; do
  for threads in $threads_list; do
    threads_env "$threads"
    env "${lp_env[@]}" "$brisalto" --window --size "$size" --fps 2>"$work/log" &
    child_pid=$!
    sleep 1
    used=$(grep -c '^llvmpipe-' /proc/"$child_pid"/task/*/comm | awk -F: '{ n += $2 } END { print n }')
    c0=$(cpu_ticks "$child_pid")
    sleep "$each"
    c1=$(cpu_ticks "$child_pid")
    end_child || die "brisalto failed: $(tail -n 3 "$work/log")"
    line=$(fps_summary "$work/log")
    read -r frames span drawing longest <<<"$(sed -E \
      's/^brisalto: ([0-9]+) frames in ([0-9.]+) s, .*longest ([0-9.]+) ms, .*drawing ([0-9.]+) ms.*/\1 \2 \4 \3/' \
      <<<"$line")"
    awk -v s="$size" -v t="$threads" -v f="$frames" -v sp="$span" -v d="$drawing" -v l="$longest" \
      -v c="$((c1 - c0))" -v tick="$tick" -v each="$each" -v threads="$used" 'BEGIN {
      fps = (f - 1) / sp
      if (t == "unset") t = "unset (brisalto: " threads ")"
      printf "| %s | %s | %.1f | %.2f | %.2f | %.1f |\n", s, t, fps, c * 1000 / tick / (fps * each), d, l
    }'
  done
done
