#!/bin/sh
# Runs every benchmark of a build, then the whole-process measurements when
# their script is present. Usage: scripts/bench.sh <build dir>
set -eu
build=${1:-build/default}
status=0
for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.2 || status=1
done
here=$(cd "$(dirname "$0")" && pwd)
if [ -x "$here/bench-process.sh" ]; then
  "$here/bench-process.sh" "$build" || status=1
fi
exit $status
