#!/bin/bash
# Whole-process CPU per frame at 30 frames a second in a 1280x720 window on
# Xvfb with llvmpipe, side by side in one run: brisalto, XScreenSaver's GL
# hack gflux, and the present floor (a clear and a present through the same
# X11 backend as brisalto). Each runs alone in a window of its own, once with
# llvmpipe's default thread count (LP_NUM_THREADS unset) and once with
# LP_NUM_THREADS=1. Frames are counted the same way for all three, by a
# preloaded counter of their buffer swaps, which also paces gflux. CPU is
# user + system time of the whole process (all threads, and children it
# waited for) from /proc; the X server's share is shown beside it.
# Prints Markdown tables on standard output.
# Usage: bench/bench-process.sh <build dir>
# Environment: BENCH_SECONDS (measured seconds per program, default 20),
# BENCH_WARMUP (seconds from the first frame to measuring, default 3),
# GFLUX (the hack, default /usr/libexec/xscreensaver/gflux).
set -eu

size=1280x720
rate=30
seconds=${BENCH_SECONDS:-20}
warmup=${BENCH_WARMUP:-3}
gflux=${GFLUX:-/usr/libexec/xscreensaver/gflux}
BENCH_NAME=bench-process
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

# --- what is measured --------------------------------------------------------
bench_build "$@"
bench_swap_tools

bench_workdir
start_xvfb "$size"

# gflux sleeps its -delay (microseconds) after each frame rather than pacing
# to it, so no fixed delay holds 30 frames a second as its frame time varies:
# it runs with -delay 0 and the counter sleeps after each of its presents to
# the next 1/30 s deadline, as brisalto's and the floor's own loops do.
gflux_paced=(env BRISALTO_SWAP_PACE="$rate" "$gflux" -geometry "$size" -delay 0)

# --- the run -----------------------------------------------------------------------
mesa=$(glxinfo -B 2>/dev/null | sed -n 's/^OpenGL version string: //p' || true)
renderer=$(glxinfo -B 2>/dev/null | sed -n 's/^OpenGL renderer string: //p' || true)
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
say "measuring ${seconds} s per program after ${warmup} s of warm-up, about $((2 * 3 * (seconds + warmup + 1))) s in all"

row() {
  awk -v l="$1" -v p="$2" -v fps="$3" -v c="$4" -v x="$5" \
    'BEGIN { printf "| %s | %s | %s | %s | %s | %.2f |", l, p, fps, c, x, c + x }'
}

rows=
ratios=
for threads in "" 1; do
  label=${threads:-unset}
  measure "$seconds" "$warmup" "$threads" "$brisalto" --window --size "$size"
  b_fps=$fps b_cpu=$cpu b_x=$xcpu
  measure "$seconds" "$warmup" "$threads" "${gflux_paced[@]}"
  g_fps=$fps g_cpu=$cpu g_x=$xcpu
  measure "$seconds" "$warmup" "$threads" "$floor" "$size"
  f_fps=$fps f_cpu=$cpu f_x=$xcpu
  rows+=$(row "$label" brisalto "$b_fps" "$b_cpu" "$b_x")$'\n'
  rows+=$(row "$label" "gflux (-delay 0, paced)" "$g_fps" "$g_cpu" "$g_x")$'\n'
  rows+=$(row "$label" "present floor" "$f_fps" "$f_cpu" "$f_x")$'\n'
  ratios+=$(awk -v l="$label" -v b="$b_cpu" -v g="$g_cpu" -v f="$f_cpu" -v bx="$b_x" -v gx="$g_x" \
    'BEGIN { printf "| %s | %.2f | %.2f | %.2f | %.2f |", l, b / g, b / f, b - f, (b + bx) / (g + gx) }')$'\n'
done

echo
echo "## Whole-process CPU per frame, ${size} window, ${rate} frames/s target"
echo
echo "Machine: $(nproc) CPUs, ${cpu_model}; renderer: ${renderer:-unknown}; OpenGL: ${mesa:-unknown}."
echo "Each program measured alone for ${seconds} s after ${warmup} s of warm-up, on Xvfb $DISPLAY."
echo
echo "| LP_NUM_THREADS | program | frames/s | CPU ms/frame | X server ms/frame | both |"
echo "|---|---|---:|---:|---:|---:|"
printf '%s' "$rows"
echo
echo "| LP_NUM_THREADS | brisalto / gflux | brisalto / floor | brisalto - floor (ms) | brisalto / gflux, with X server |"
echo "|---|---:|---:|---:|---:|"
printf '%s' "$ratios"
