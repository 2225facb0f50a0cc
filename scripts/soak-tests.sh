#!/bin/bash
# Runs the whole test suite again and again on a small or loaded machine and
# prints how often each test failed, and whether the runs left X sockets,
# X lock files or anything else behind in /tmp.
#
# Usage: scripts/soak-tests.sh [-n RUNS] [-c CPUSET] [-k BUSY] [-p PRESET]
#   -n RUNS    how many runs of the suite (10)
#   -c CPUSET  the CPUs the suite may use, as taskset takes them (all)
#   -k BUSY    busy processes spinning beside it, on the same CPUs (0)
#   -p PRESET  the build to test (default); it is built first
# Example: scripts/soak-tests.sh -n 10 -c 0,1     (a 2-CPU machine)
#          scripts/soak-tests.sh -n 10 -k 8       (all CPUs, 8 busy beside)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10 cpuset= busy=0 preset=default
while getopts n:c:k:p: flag; do
  case $flag in
    n) runs=$OPTARG ;;
    c) cpuset=$OPTARG ;;
    k) busy=$OPTARG ;;
    p) preset=$OPTARG ;;
    *) exit 2 ;;
  esac
done

pin=()
[ -n "$cpuset" ] && pin=(taskset -c "$cpuset")
# As many tests at once as CPUs the suite may use, as `make test` would see.
jobs=$("${pin[@]}" nproc)

# Configured as `make test` configures it, so the suite is the same.
sh scripts/install-deps.sh build test
cmake --preset "$preset" -DBRISALTO_TESTS=ON -DBRISALTO_BENCHMARKS=ON >/dev/null
cmake --build --preset "$preset" >/dev/null
log=$(mktemp -d "${TMPDIR:-/tmp}/brisalto-soak.XXXXXX")
spinners=()
cleanup() {
  [ ${#spinners[@]} -eq 0 ] || kill "${spinners[@]}" 2>/dev/null || true
  rm -rf "$log"
}
trap cleanup EXIT
for _ in $(seq "$busy"); do
  "${pin[@]}" sh -c 'while :; do :; done' &
  spinners+=($!)
done

# What a run may leave behind: X's sockets and lock files, and /tmp's entries
# (those of other programs of the machine come and go too: only ours count).
snapshot() {
  { ls -A /tmp/.X11-unix 2>/dev/null | sed 's|^|.X11-unix/|'; ls -A /tmp; } | sort
}

declare -A failures=()
failed_runs=0
left=0
for run in $(seq "$runs"); do
  before=$(snapshot)
  start=$(date +%s)
  status=0
  "${pin[@]}" ctest --preset "$preset" -j "$jobs" --output-on-failure >"$log/run-$run.log" 2>&1 ||
    status=$?
  after=$(snapshot)
  new=$(comm -13 <(echo "$before") <(echo "$after") | grep -E '^(\.X|brisalto|tmp\.|mldbm)' || true)
  names=$(sed -n '/The following tests FAILED:/,$p' "$log/run-$run.log" |
    sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p')
  for name in $names; do failures[$name]=$((${failures[$name]:-0} + 1)); done
  [ "$status" -eq 0 ] || failed_runs=$((failed_runs + 1))
  [ -z "$new" ] || left=$((left + 1))
  printf 'run %d: %s in %d s%s\n' "$run" "$([ "$status" -eq 0 ] && echo passed || echo FAILED)" \
    $(($(date +%s) - start)) \
    "$([ -z "$new" ] || echo "; left in /tmp: $(echo "$new" | wc -l) ($(echo "$new" | head -n 5 | xargs))")"
  [ "$status" -eq 0 ] || cp "$log/run-$run.log" "build/soak-run-$run.log"
done

echo
echo "CPUs: ${cpuset:-all} ($jobs), busy processes: $busy, runs: $runs"
echo "runs failed: $failed_runs; runs that left something in /tmp: $left"
if [ ${#failures[@]} -gt 0 ]; then
  echo "failures per test (logs in build/soak-run-N.log):"
  for name in "${!failures[@]}"; do printf '%4d  %s\n' "${failures[$name]}" "$name"; done | sort -rn
fi
[ "$failed_runs" -eq 0 ] && [ "$left" -eq 0 ]
