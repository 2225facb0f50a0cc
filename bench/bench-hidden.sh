#!/bin/bash
# What brisalto's own X11 window costs while nobody can see it. Under a
# private Xvfb with twm managing the windows, brisalto --window at its own 30
# frames a second: shown, iconified (xdotool asks the window manager, which
# unmaps it), shown again, covered by a window of the screen's size above it
# (bench/floor/cover_window), shown again. Without twm the window is
# unmapped by a client (xdotool) instead, and the table says so. Frames are
# counted by the preloaded swap counter, CPU is user + system time of the
# whole process from /proc. Prints a Markdown table on standard output.
# Usage: bench/bench-hidden.sh <build dir>
# Environment: BENCH_SECONDS (measured seconds per phase, default 30),
# BENCH_WARMUP (seconds from the first frame to measuring, default 3).
set -eu

size=1280x720
seconds=${BENCH_SECONDS:-30}
warmup=${BENCH_WARMUP:-3}
BENCH_NAME=bench-hidden
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

wm_pid=
cover_pid=
stop_all() {
  stop_child
  reap "$cover_pid" "$wm_pid"
  bench_cleanup
}
trap stop_all EXIT

bench_build "$@"
counter=$build/bench/swap_counter.so
cover=$build/bench/cover_window
bench_built "$counter" brisalto_swap_counter
bench_built "$cover" cover_window
command -v xdotool >/dev/null || die "missing xdotool: install it (deps/test.txt)"

bench_workdir
start_xvfb "$size"

# twm places new windows itself (no rubber band) and keeps out of the way.
if command -v twm >/dev/null; then
  # Xvfb has only its built-in font, "fixed".
  {
    printf 'RandomPlacement\nUsePPosition "on"\nNoGrabServer\n'
    for font in TitleFont ResizeFont MenuFont IconFont IconManagerFont; do printf '%s "fixed"\n' "$font"; done
  } >"$work/twmrc"
  twm -f "$work/twmrc" >"$work/twm.log" 2>&1 &
  wm_pid=$!
  sleep 1
  ended "$wm_pid" && die "twm did not start: $(tail -n 3 "$work/twm.log")"
  hiding=iconified
  how="iconified (twm unmaps it)"
else
  say "no twm: the window is unmapped by a client instead of iconified"
  hiding=unmapped
  how="unmapped by a client (no window manager)"
fi

viewable() { xwininfo -id "$window" | grep -q 'Map State: IsViewable'; }
unviewable() { ! viewable; }

BRISALTO_SWAP_COUNT="$work/count" LD_PRELOAD="$counter" "$brisalto" --window --size "$size" \
  >"$work/run.log" 2>&1 &
child_pid=$!
poll "$first_frame_tenths" drawn_or_ended || true
[ "$(frames)" -gt 0 ] 2>/dev/null || die "no frame: $(tail -n 3 "$work/run.log")"
window=$(xdotool search --name '^Brisalto$' | head -n 1)
[ -n "$window" ] || die "no window titled Brisalto"
sleep "$warmup"

hide() {
  case $hiding in
    iconified) xdotool windowminimize "$window" ;;
    unmapped) xdotool windowunmap "$window" ;;
  esac
  poll 50 unviewable || die "the window did not go"
}
show() {
  xdotool windowmap "$window"
  poll 50 viewable || die "the window did not come back"
}
start_cover() {
  "$cover" >"$work/cover.log" 2>&1 &
  cover_pid=$!
  poll 50 grep -qs covered "$work/cover.log" || die "no cover: $(tail -n 3 "$work/cover.log")"
}
end_cover() {
  kill "$cover_pid"
  wait "$cover_pid" 2>/dev/null || true
  cover_pid=
}

# phase NAME: frames and CPU (percent of one CPU) over $seconds, as a row.
rows=
phase() {
  local f0 c0 t0 f1 c1 t1
  sleep 1 # a frame in flight may still land, and the window settle
  f0=$(frames) c0=$(cpu_ticks "$child_pid") t0=$(now)
  sleep "$seconds"
  ended "$child_pid" && die "brisalto ended: $(tail -n 3 "$work/run.log")"
  f1=$(frames) c1=$(cpu_ticks "$child_pid") t1=$(now)
  rows+=$(awk -v n="$1" -v f="$((f1 - f0))" -v c="$((c1 - c0))" -v t0="$t0" -v t1="$t1" \
    -v tick="$tick" 'BEGIN {
      printf "| %s | %d | %.1f | %.2f%% |", n, f, f / (t1 - t0), c * 100 / tick / (t1 - t0) }')$'\n'
}

phase "shown"
hide
phase "$how"
show
phase "shown again"
start_cover
phase "covered by a window of the screen's size"
end_cover
phase "shown again"
stop_child

echo
echo "## brisalto's own X11 window hidden, ${size} on Xvfb"
echo
echo "Each phase measured for ${seconds} s, one second after the change; CPU in percent of one CPU."
echo
echo "| phase | frames drawn | frames/s | brisalto CPU |"
echo "|---|---:|---:|---:|"
printf '%s' "$rows"
