#!/bin/sh
# Runs every benchmark of a build, then the whole-process measurements on
# X11 (at 1280x720 and at four sizes against gflux and llvmpipe's own
# thread count, and whether 30 frames a second hold where the rule is
# tightest) and on Wayland, what a hidden X11 window costs, and headless
# --fast against its floor.
# Usage: bench/bench.sh <build dir>
set -eu
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
set -- "$build"/bench/*_bench
[ -x "$1" ] || { echo "bench: no benchmarks in $build/bench: configure with -DBRISALTO_BENCHMARKS=ON" >&2; exit 1; }
status=0
for bench in "$@"; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.2 || status=1
done
"$here/bench-process.sh" "$build" || status=1
"$here/bench-sizes.sh" "$build" || status=1
"$here/bench-hold.sh" "$build" || status=1
"$here/bench-wayland.sh" "$build" || status=1
"$here/bench-hidden.sh" "$build" || status=1
"$here/bench-fast.sh" "$build" || status=1
exit $status
