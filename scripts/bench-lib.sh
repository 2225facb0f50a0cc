# shellcheck shell=bash disable=SC2034 # tick and lp_env: read by the scripts that source this
# Shared by the bench scripts (bash): messages, the build directory argument,
# the one program a script runs at a time, cleanup on any exit, a scratch
# directory, a private Xvfb, and what they read from /proc and from the
# program's --fps summary. Set BENCH_NAME before sourcing.
work=
xvfb_pid=
child_pid=
build=
brisalto=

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

bench_cleanup() {
  stop_child
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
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
