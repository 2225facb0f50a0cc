#!/bin/bash
# The Wayland backend's cost against the X11 backend's, and what a hidden
# Wayland surface costs. First brisalto in a 1280x720 window at its own 30
# frames a second, under headless weston (pixman) and under Xvfb, taking
# turns in one run; frames are counted by the preloaded swap counter, CPU is
# user + system time of the whole process from /proc, and the display
# server's share is shown beside it. Then brisalto's window under headless
# sway while its workspace is shown, hidden (another workspace) and shown
# again: the frames it draws and its share of one CPU in each phase. sway
# refuses root, so as root that part runs as "nobody" on copies of the
# program. Prints Markdown tables on standard output.
# Usage: bench/bench-wayland.sh <build dir>
# Environment: BENCH_SECONDS (measured seconds per run, default 20),
# BENCH_WARMUP (seconds from the first frame to measuring, default 3),
# BENCH_ROUNDS (turns of each backend, default 2).
set -eu

size=1280x720
width=${size%x*}
height=${size#*x}
seconds=${BENCH_SECONDS:-20}
warmup=${BENCH_WARMUP:-3}
rounds=${BENCH_ROUNDS:-2}
BENCH_NAME=bench-wayland
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

weston_pid=
sway_pid=
stop_compositors() {
  stop_child
  reap "$weston_pid" "$sway_pid"
  weston_pid='' sway_pid=
  bench_cleanup
}
trap stop_compositors EXIT

# --- what is measured --------------------------------------------------------
bench_build "$@"
counter=$build/bench/swap_counter.so
bench_built "$counter" brisalto_swap_counter
for tool in weston sway swaymsg; do
  command -v "$tool" >/dev/null || die "missing $tool: install it (deps/test.txt)"
done

bench_workdir
start_xvfb "$size"

# start_weston: a private headless weston of the window's size; exports
# WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
start_weston() {
  export XDG_RUNTIME_DIR=$work/weston
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  printf '[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\n' >"$work/weston.ini"
  weston --backend=headless-backend.so --use-pixman --idle-time=0 --socket=bench \
    --width="$width" --height="$height" --config="$work/weston.ini" >"$work/weston.log" 2>&1 &
  weston_pid=$!
  poll 100 test -S "$XDG_RUNTIME_DIR/bench" || die "weston did not start: $(tail -n 3 "$work/weston.log")"
  export WAYLAND_DISPLAY=bench
}
start_weston

row() {
  awk -v r="$1" -v b="$2" -v fps="$3" -v c="$4" -v s="$5" \
    'BEGIN { printf "| %s | %s | %s | %s | %s | %.2f |", r, b, fps, c, s, c + s }'
}

# --- Wayland against X11 -----------------------------------------------------------
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
say "measuring ${seconds} s per run after ${warmup} s of warm-up, ${rounds} rounds of each backend"
rows=
x_sum=0 w_sum=0
for round in $(seq "$rounds"); do
  server_pid=$xvfb_pid measure "$seconds" "$warmup" "" "$brisalto" --backend x11 --window --size "$size"
  rows+=$(row "$round" "X11 (Xvfb)" "$fps" "$cpu" "$xcpu")$'\n'
  x_sum=$(awk -v a="$x_sum" -v b="$cpu" 'BEGIN { print a + b }')
  server_pid=$weston_pid measure "$seconds" "$warmup" "" "$brisalto" --backend wayland --window \
    --size "$size"
  rows+=$(row "$round" "Wayland (weston)" "$fps" "$cpu" "$xcpu")$'\n'
  w_sum=$(awk -v a="$w_sum" -v b="$cpu" 'BEGIN { print a + b }')
done
ratio=$(awk -v w="$w_sum" -v x="$x_sum" 'BEGIN { printf "%.2f", w / x }')

echo
echo "## Wayland against X11: CPU per frame, ${size} window, 30 frames/s"
echo
echo "Machine: $(nproc) CPUs, ${cpu_model}; weston $(weston --version | sed 's/^weston //') (pixman) and Xvfb $DISPLAY."
echo "Each run measured for ${seconds} s after ${warmup} s of warm-up; the backends take turns."
echo
echo "| round | backend | frames/s | brisalto ms/frame | server ms/frame | both |"
echo "|---|---|---:|---:|---:|---:|"
printf '%s' "$rows"
echo
echo "Wayland / X11, brisalto's CPU per frame over all rounds: **${ratio}**"

# --- a hidden surface under sway ---------------------------------------------------
kill "$weston_pid" 2>/dev/null || true
wait "$weston_pid" 2>/dev/null || true
weston_pid=

# sway's folder: its runtime directory, copies of what it runs, the counter.
sway_dir=$work/sway
mkdir -m 700 "$sway_dir"
run_as=()
program=$brisalto sway_counter=$counter lib_dir=$build/lib/brisalto
if [ "$(id -u)" -eq 0 ]; then
  chmod 711 "$work"
  mkdir "$sway_dir/bin" "$sway_dir/lib"
  cp -a "$build/bin/brisalto" "$sway_dir/bin/"
  cp -a "$build/lib/brisalto" "$sway_dir/lib/"
  cp -a "$counter" "$sway_dir/"
  program=$sway_dir/bin/brisalto sway_counter=$sway_dir/$(basename "$counter")
  lib_dir=$sway_dir/lib/brisalto
  chown -R nobody: "$sway_dir"
  run_as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
fi
printf 'xwayland disable\noutput * mode %s\ndefault_border none\n' "$size" >"$sway_dir/config"
sway_env=(env HOME="$sway_dir" XDG_RUNTIME_DIR="$sway_dir" WLR_BACKENDS=headless
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman)
"${run_as[@]}" "${sway_env[@]}" sway --config "$sway_dir/config" >"$work/sway.log" 2>&1 &
sway_pid=$!
sway_ready() { compgen -G "$sway_dir/sway-ipc.*.sock" >/dev/null && compgen -G "$sway_dir/wayland-*[0-9]" >/dev/null; }
poll 150 sway_ready || die "sway did not start: $(tail -n 3 "$work/sway.log")"
sway_socket=$(basename "$(compgen -G "$sway_dir/wayland-*[0-9]" | head -n 1)")
client_env=("${sway_env[@]}" WAYLAND_DISPLAY="$sway_socket" SWAYSOCK="$(compgen -G "$sway_dir/sway-ipc.*.sock")")
swaymsg_as() { "${run_as[@]}" "${client_env[@]}" swaymsg "$@" >/dev/null; }

count=$sway_dir/count
"${run_as[@]}" "${client_env[@]}" BRISALTO_SWAP_COUNT="$count" LD_PRELOAD="$sway_counter" \
  LD_LIBRARY_PATH="$lib_dir" "$program" --window >"$work/run.log" 2>&1 &
child_pid=$!
poll 150 drawn_or_ended "$count" || true
[ "$(frames "$count")" -gt 0 ] 2>/dev/null || die "no frame under sway: $(tail -n 3 "$work/run.log")"
sleep "$warmup"

# phase NAME: frames and CPU (percent of one CPU) over $seconds, as a row.
phase_rows=
phase() {
  local f0 c0 s0 t0 f1 c1 s1 t1
  f0=$(frames "$count") c0=$(cpu_ticks "$child_pid") s0=$(cpu_ticks "$sway_pid") t0=$(now)
  sleep "$seconds"
  ended "$child_pid" && die "brisalto ended under sway: $(tail -n 3 "$work/run.log")"
  f1=$(frames "$count") c1=$(cpu_ticks "$child_pid") s1=$(cpu_ticks "$sway_pid") t1=$(now)
  phase_rows+=$(awk -v n="$1" -v f="$((f1 - f0))" -v c="$((c1 - c0))" -v s="$((s1 - s0))" \
    -v t0="$t0" -v t1="$t1" -v tick="$tick" 'BEGIN {
      printf "| %s | %d | %.1f | %.2f%% | %.2f%% |", n, f, f / (t1 - t0), c * 100 / tick / (t1 - t0), s * 100 / tick / (t1 - t0) }')$'\n'
}
phase "shown"
swaymsg_as workspace 2
sleep 1 # a frame in flight may still land
phase "hidden (on workspace 1 while workspace 2 is shown)"
swaymsg_as workspace 1
sleep 1
phase "shown again"
stop_child

echo
echo "## A hidden surface: brisalto's window under sway, ${size}"
echo
echo "Each phase measured for ${seconds} s; CPU in percent of one CPU."
echo
echo "| phase | frames drawn | frames/s | brisalto CPU | sway CPU |"
echo "|---|---:|---:|---:|---:|"
printf '%s' "$phase_rows"
