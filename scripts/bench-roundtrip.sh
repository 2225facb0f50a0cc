#!/bin/bash
# What a preview costs every other client of the X server: on a private Xvfb,
# another client (bench/floor/round_trip) times its round trips (median,
# 99th and 99.9th percentile and mean of XGetInputFocus one after the
# other, in microseconds) with nothing drawing,
# then beside brisalto --window-id drawing into that client's 640 x 400
# window at its own 30 frames a second, as in XScreenSaver's settings dialog.
# Extra programs (another build's brisalto, say) are measured the same way in
# the same run, in alternating rounds. The server, the timing client and
# brisalto each have CPUs of their own, so that what is measured is the
# server's time, not a fight for a CPU. Prints a Markdown table on standard output.
# Usage: scripts/bench-roundtrip.sh <build dir> [other brisalto program...]
# Environment: BENCH_SAMPLES (round trips per measurement, default 30000),
# BENCH_ROUNDS (rounds of each program, default 2), BENCH_CPUS (the server's,
# the client's and brisalto's CPUs, default "0 1 2-5").
set -eu

samples=${BENCH_SAMPLES:-30000}
rounds=${BENCH_ROUNDS:-2}
read -r server_cpu timer_cpu program_cpus <<<"${BENCH_CPUS:-0 1 2-5}"
BENCH_NAME=bench-roundtrip
# shellcheck source=scripts/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

owner_pid=
stop_all() {
  stop_child
  reap "$owner_pid"
  bench_cleanup
}
trap stop_all EXIT

[ $# -ge 1 ] || die "usage: $0 <build dir> [other brisalto program...]"
bench_build "$1"
shift
timer=$build/bench/round_trip
bench_built "$timer" round_trip
programs=("$brisalto" "$@")

bench_workdir
start_xvfb 1280x800
taskset -a -p -c "$server_cpu" "$xvfb_pid" >/dev/null
mkfifo "$work/keep"
"$timer" window <"$work/keep" >"$work/window" &
owner_pid=$!
exec 8>"$work/keep"
poll 50 grep -qs '^0x' "$work/window" || die "no window from round_trip"
window=$(head -n 1 "$work/window")

echo "| beside | round trip median (µs) | p99 (µs) | p99.9 (µs) | mean (µs) |"
echo "|---|---:|---:|---:|---:|"
read -r median p99 p999 mean <<<"$(taskset -c "$timer_cpu" "$timer" time "$samples")"
echo "| nothing | $median | $p99 | $p999 | $mean |"
for round in $(seq "$rounds"); do
  for program in "${programs[@]}"; do
    LP_NUM_THREADS=2 taskset -c "$program_cpus" "$program" --window-id "$window" >"$work/run.log" 2>&1 &
    child_pid=$!
    sleep 2
    ended "$child_pid" && die "$program ended: $(tail -n 3 "$work/run.log")"
    read -r median p99 p999 mean <<<"$(taskset -c "$timer_cpu" "$timer" time "$samples")"
    stop_child
    echo "| $program (round $round) | $median | $p99 | $p999 | $mean |"
  done
done
