#!/bin/bash
# Memory of the headless program: peak RSS at 1280x720 (one frame file, and a
# directory of frames with its writer threads), then RSS over a long --fast
# render into one FILE.png, sampled from /proc/<pid>/status. After a warm-up
# the resident size must stay within 1 MiB of its first sample. Last, the
# model is stepped as many frames and its phases and sway checked in range.
# Prints Markdown on standard output; exits nonzero when RSS grows.
# Usage: bench/bench-memory.sh <build dir>
# Environment: MEMORY_FRAMES (default 200000), MEMORY_SIZE (default 1280x720),
# MEMORY_SAMPLE (seconds between samples, default 5), MEMORY_WARMUP (seconds
# before the first sample that counts, default 10).
set -eu

frames=${MEMORY_FRAMES:-200000}
size=${MEMORY_SIZE:-1280x720}
sample=${MEMORY_SAMPLE:-5}
warmup=${MEMORY_WARMUP:-10}
limit_kib=1024
BENCH_NAME=bench-memory
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
wave_tests=$build/tests/wave/wave_tests
[ -x /usr/bin/time ] || die "missing /usr/bin/time: install time (deps/test.txt)"
bench_workdir

# Peak RSS (kB) of one run, from GNU time.
peak_kib() {
  /usr/bin/time -f '%M' -o "$work/time" "$brisalto" --headless "$@" 2>/dev/null >/dev/null ||
    die "brisalto $* failed"
  cat "$work/time"
}

field() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$child_pid/status" 2>/dev/null || true; }

echo "## Peak RSS, headless $size"
echo
echo "| run | peak RSS (MiB) |"
echo "|---|---:|"
for run in "--frames 90 --output $work/one.png" "--frames 90 --output $work/frames"; do
  kib=$(peak_kib --size "$size" $run)
  echo "| \`brisalto --headless --size $size ${run//$work\//}\` | $(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }') |"
done
echo

# The long run, sampled.
start=$(date +%s)
"$brisalto" --headless --fast --size "$size" --frames "$frames" --output "$work/last.png" \
  2>"$work/summary" &
child_pid=$!
first= last= max= hwm= count=0
while kill -0 "$child_pid" 2>/dev/null; do
  sleep "$sample"
  rss=$(field VmRSS)
  [ -n "$rss" ] || break
  hwm=$(field VmHWM)
  [ $(($(date +%s) - start)) -ge "$warmup" ] || continue
  [ -n "$first" ] || first=$rss
  last=$rss
  if [ -z "$max" ] || [ "$rss" -gt "$max" ]; then max=$rss; fi
  count=$((count + 1))
  say "$(($(date +%s) - start)) s: VmRSS $rss kB"
done
wait "$child_pid" || die "the long run failed: $(cat "$work/summary")"
child_pid=
elapsed=$(($(date +%s) - start))
[ -n "$first" ] || die "the run ended before the warm-up did: raise MEMORY_FRAMES"
growth=$((max - first))
echo "## RSS over $frames headless frames ($size, --fast, one FILE.png)"
echo
echo "| samples | first after ${warmup} s (kB) | last (kB) | max (kB) | max - first (kB) | VmHWM (kB) | wall time |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
echo "| $count every ${sample} s | $first | $last | $max | $growth | $hwm | ${elapsed} s |"
echo
sed 's/^brisalto: /    /' "$work/summary"
echo

if [ -x "$wave_tests" ]; then
  # The model alone, the same number of frames: phases and sway in range.
  if "$wave_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='LongRun.DISABLED_TwoHundredThousandFramesStayBounded' >"$work/wave" 2>&1; then
    echo "Model, $(grep "^after" "$work/wave") (wave_tests LongRun.DISABLED_TwoHundredThousandFramesStayBounded passed: phases in [-2 pi, 0], sway in [0, 2 pi], grid fixed, normals unit)."
  else
    cat "$work/wave" >&2
    die "the model left its bounds over 200000 frames"
  fi
fi
[ "$growth" -le "$limit_kib" ] || die "RSS grew by $growth kB (more than $limit_kib kB)"
