# shellcheck shell=bash disable=SC2034 # tick, lp_env and what measure sets: read by the scripts that source this
# Shared by the bench scripts (bash): messages, the build directory argument,
# the one program a script runs at a time, cleanup on any exit, a scratch
# directory, a private Xvfb, CPUs pinned and busy processes beside, and what
# they read from /proc and from the program's --fps summary. Set BENCH_NAME before sourcing.
work=
xvfb_pid=
child_pid=
build=
brisalto=
counter=
floor=
gflux=${gflux:-${GFLUX:-/usr/libexec/xscreensaver/gflux}}

say() { echo "$BENCH_NAME: $*" >&2; }
die() {
  say "$*"
  exit 1
}

# bench_build "$@": the script's one argument, the build directory, made
# absolute in $build, with its program in $brisalto.
bench_build() {
  [ $# -eq 1 ] || die "usage: $0 <build dir>"
  build=$(cd "$1" 2>/dev/null && pwd) || die "no build directory $1"
  brisalto=$build/bin/brisalto
  bench_built "$brisalto" brisalto
}

# bench_swap_tools: the build's present floor and swap counter in $floor and
# $counter, and the hack $gflux installed.
bench_swap_tools() {
  floor=$build/bench/present_floor
  counter=$build/bench/swap_counter.so
  bench_built "$floor" present_floor
  bench_built "$counter" brisalto_swap_counter
  [ -x "$gflux" ] || die "missing $gflux: install xscreensaver-gl (deps/test.txt)"
}

# bench_built FILE TARGET: FILE is there, else build TARGET first.
bench_built() { [ -f "$1" ] || die "missing $1: build the target $2"; }

# poll TENTHS CMD...: runs CMD every tenth of a second until it succeeds, at
# most TENTHS times; fails if it never does.
poll() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

ended() { ! kill -0 "$1" 2>/dev/null; }

# stop_child: ends the program in $child_pid, if any (SIGTERM, then SIGKILL
# after 5 s), and reaps it.
stop_child() {
  [ -n "$child_pid" ] || return 0
  kill -TERM "$child_pid" 2>/dev/null || true
  poll 50 ended "$child_pid" || kill -KILL "$child_pid" 2>/dev/null || true
  wait "$child_pid" 2>/dev/null || true
  child_pid=
}

# end_child: asks the program in $child_pid to end (SIGTERM) and returns its
# exit status: 0 when it ended by that signal, as brisalto does once it has
# cleaned up.
end_child() {
  local status=0
  kill -TERM "$child_pid"
  wait "$child_pid" || status=$?
  child_pid=
  [ "$status" = $((128 + 15)) ] && status=0
  return "$status"
}

# --- CPUs and load beside the program ----------------------------------------
# pin CPUSET: sets the array pinned to the prefix that runs a command on those
# CPUs (taskset -c; "all": anywhere); cpus_of CPUSET: how many they are.
pinned=()
pin() { if [ "$1" = all ]; then pinned=(); else pinned=(taskset -c "$1"); fi; }
cpus_of() { if [ "$1" = all ]; then nproc; else taskset -c "$1" nproc; fi; }

# start_busy N: N processes that only spin, on the pinned CPUs; stop_busy
# ends them.
busy_pids=()
start_busy() {
  for _ in $(seq "$1"); do
    "${pinned[@]}" sh -c 'while :; do :; done' &
    busy_pids+=($!)
  done
}
stop_busy() {
  reap "${busy_pids[@]}"
  busy_pids=()
}

bench_cleanup() {
  stop_busy
  stop_child
  reap "$xvfb_pid"
  [ -n "$work" ] && rm -rf "$work"
  return 0
}
trap bench_cleanup EXIT
trap 'exit 1' INT TERM HUP

# A fresh scratch directory, in $work.
bench_workdir() { work=$(mktemp -d "/tmp/brisalto-$BENCH_NAME.XXXXXX"); }

# start_xvfb WxH: a private Xvfb with a screen of that size (needs $work);
# exports DISPLAY once the server accepts clients.
start_xvfb() {
  command -v Xvfb >/dev/null || die "missing Xvfb: install xvfb (deps/test.txt)"
  Xvfb -displayfd 9 -screen 0 "$1x24" -nolisten tcp -noreset 9>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  poll 100 grep -qs '^[0-9]' "$work/display" ||
    die "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
  DISPLAY=:$(head -n 1 "$work/display")
  export DISPLAY
}

# cpu_ticks PID: user + system time of the process, all its threads and the
# children it waited for, in clock ticks ($tick a second; the fields after
# the command name, which may hold spaces).
tick=$(getconf CLK_TCK)
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 + $14 + $15 }'; }

# threads_env N: sets the array lp_env to env's arguments for llvmpipe's
# thread count N, or for no LP_NUM_THREADS at all when N is empty or unset.
threads_env() {
  case $1 in
    '' | unset) lp_env=(-u LP_NUM_THREADS) ;;
    *) lp_env=(LP_NUM_THREADS="$1") ;;
  esac
}

# fps_summary LOG: the last summary line the program's --fps printed in LOG,
#   brisalto: N frames in T s, mean interval X ms, longest Y ms, K over two intervals, ...
# or fails with the end of LOG.
fps_summary() {
  local line
  line=$(grep -E '^brisalto: [0-9]+ frames in ' "$1" | tail -n 1)
  [ -n "$line" ] || die "no summary from brisalto: $(tail -n 3 "$1")"
  echo "$line"
}

# --- a program measured by its presents (needs $counter, the preloaded
# swap counter, and $work) ----------------------------------------------------
# frames [FILE]: the count the swap counter keeps in FILE ($work/count).
frames() {
  local file=${1:-$work/count}
  if [ -s "$file" ]; then od -An -tu8 -N8 "$file" | tr -d ' '; else echo 0; fi
}
now() { date +%s.%N; }
# drawn_or_ended [FILE]: a frame presented, or the program gone (nothing
# more to wait for).
drawn_or_ended() { [ "$(frames "$@")" -gt 0 ] 2>/dev/null || ended "$child_pid"; }
# raster_threads PID: how many llvmpipe rasteriser threads the process runs.
raster_threads() { grep -ls '^llvmpipe-' /proc/"$1"/task/*/comm 2>/dev/null | wc -l; }

# How long a program may take to its first frame, in tenths of a second.
first_frame_tenths=${first_frame_tenths:-150}

# measure SPAN SETTLE THREADS CMD...: runs CMD under the counter, from its
# first frame on, for SETTLE seconds of warm-up and SPAN measured seconds,
# with THREADS as LP_NUM_THREADS ("" for unset); sets fps, cpu and xcpu (ms
# per frame of the program and of the display server: $server_pid, else the
# private Xvfb), first (seconds from the
# start to the first frame) and rasters (its llvmpipe threads). No
# subshell: a failure must end the script.
measure() {
  local span=$1 settle=$2 threads=$3
  shift 3
  rm -f "$work/count"
  threads_env "$threads"
  local started
  started=$(now)
  env "${lp_env[@]}" BRISALTO_SWAP_COUNT="$work/count" LD_PRELOAD="$counter" "$@" \
    >"$work/run.log" 2>&1 &
  child_pid=$!
  poll "$first_frame_tenths" drawn_or_ended || true
  [ "$(frames)" -gt 0 ] 2>/dev/null ||
    die "no frame from $* within $((first_frame_tenths / 10)) s: $(tail -n 3 "$work/run.log")"
  first=$(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
  sleep "$settle"
  rasters=$(raster_threads "$child_pid")
  local f0 c0 x0 t0 f1 c1 x1 t1 server=${server_pid:-$xvfb_pid}
  f0=$(frames) c0=$(cpu_ticks "$child_pid") x0=$(cpu_ticks "$server") t0=$(now)
  sleep "$span"
  kill -0 "$child_pid" 2>/dev/null || die "$* ended while measured: $(tail -n 3 "$work/run.log")"
  f1=$(frames) c1=$(cpu_ticks "$child_pid") x1=$(cpu_ticks "$server") t1=$(now)
  stop_child
  [ "$f1" -gt "$f0" ] || die "$* presented no frame while measured"
  read -r fps cpu xcpu <<<"$(awk -v f="$((f1 - f0))" -v c="$((c1 - c0))" -v x="$((x1 - x0))" \
    -v t0="$t0" -v t1="$t1" -v tick="$tick" \
    'BEGIN { printf "%.1f %.2f %.2f\n", f / (t1 - t0), c * 1000 / tick / f, x * 1000 / tick / f }')"
}

# reap PID...: ends each process (SIGTERM) and waits for it; empty ones are none.
reap() {
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# stop_xvfb: ends the private Xvfb, so that another may start.
stop_xvfb() {
  reap "$xvfb_pid"
  xvfb_pid=
}
