# Shared by the bench scripts (bash): messages, cleanup on any exit, a
# scratch directory and a private Xvfb. Set BENCH_NAME before sourcing;
# define bench_stop to stop what the script started before the rest goes.
work=
xvfb_pid=

say() { echo "$BENCH_NAME: $*" >&2; }
die() {
  say "$*"
  exit 1
}

bench_cleanup() {
  if declare -F bench_stop >/dev/null; then bench_stop; fi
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
  for _ in $(seq 100); do
    grep -qs '^[0-9]' "$work/display" && break
    sleep 0.1
  done
  grep -qs '^[0-9]' "$work/display" || die "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
  DISPLAY=:$(head -n 1 "$work/display")
  export DISPLAY
}
