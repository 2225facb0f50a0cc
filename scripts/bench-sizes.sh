#!/bin/bash
# Whole-process CPU per frame at 30 frames a second at four window sizes on
# Xvfb with llvmpipe, side by side in one run: brisalto as it runs for a user
# (its own measured llvmpipe setting, from a cache of its own that starts
# empty, so the first start at each size calibrates), XScreenSaver's GL hack
# gflux with llvmpipe's default, and the clear-and-present floor on as many
# rasteriser threads as brisalto chose. A/B rounds: the order of the three
# turns round each round. Frames are counted, and gflux paced, by the
# preloaded swap counter; CPU is the whole process's from /proc.
# Prints Markdown tables on standard output.
# Usage: scripts/bench-sizes.sh <build dir>
# Environment: BENCH_SECONDS (measured seconds per program, default 10),
# BENCH_WARMUP (default 3), BENCH_ROUNDS (default 3), BENCH_SIZES (default
# "1280x720 1920x1080 2560x1440 3840x2160"), GFLUX.
set -eu

rate=30
seconds=${BENCH_SECONDS:-10}
warmup=${BENCH_WARMUP:-3}
rounds=${BENCH_ROUNDS:-3}
sizes=${BENCH_SIZES:-1280x720 1920x1080 2560x1440 3840x2160}
gflux=${GFLUX:-/usr/libexec/xscreensaver/gflux}
BENCH_NAME=bench-sizes
first_frame_tenths=1200 # a first start at a size calibrates first
# shellcheck source=scripts/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
bench_swap_tools
bench_workdir
export XDG_CACHE_HOME=$work/cache

# stats V...: "min / median / max" of the values.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'
}
median() { stats "$@" | awk -F' / ' '{ print $2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
say "$rounds rounds of 3 programs at each of: $sizes ($seconds s each after $warmup s)"

table=
choices=
for size in $sizes; do
  start_xvfb "$size"
  # The first start at this size: the calibration, then its choice.
  measure 2 1 "" "$brisalto" --window --size "$size"
  calibrated_first=$first chosen=$rasters
  measure 2 1 "" "$brisalto" --window --size "$size"
  cached_first=$first
  [ "$rasters" = "$chosen" ] || die "brisalto chose $chosen threads, then $rasters at $size"
  b=() g=() f=() bf=() gf=() rg=() rf=()
  for round in $(seq "$rounds"); do
    order="brisalto gflux floor"
    [ $((round % 3)) = 2 ] && order="gflux floor brisalto"
    [ $((round % 3)) = 0 ] && order="floor brisalto gflux"
    for program in $order; do
      case $program in
        brisalto) measure "$seconds" "$warmup" "" "$brisalto" --window --size "$size"
          b+=("$cpu") bf+=("$fps") ;;
        gflux) measure "$seconds" "$warmup" "" env BRISALTO_SWAP_PACE="$rate" "$gflux" \
          -geometry "$size" -delay 0
          g+=("$cpu") gf+=("$fps") ;;
        floor) measure "$seconds" "$warmup" "$chosen" "$floor" "$size"
          f+=("$cpu") ;;
      esac
    done
    rg+=("$(ratio "${b[-1]}" "${g[-1]}")") rf+=("$(ratio "${b[-1]}" "${f[-1]}")")
    say "$size round $round: brisalto ${b[-1]}, gflux ${g[-1]}, floor ${f[-1]} ms/frame"
  done
  table+="| $size | $chosen | $(stats "${b[@]}") | $(median "${bf[@]}") | $(stats "${g[@]}") | $(median "${gf[@]}") | $(stats "${f[@]}") | $(stats "${rg[@]}") | $(stats "${rf[@]}") |"$'\n'
  choices+="| $size | $chosen | ${calibrated_first} s | ${cached_first} s |"$'\n'
  stop_xvfb
done

echo
echo "## CPU per frame at four sizes, ${rate} frames/s target"
echo
echo "Machine: $(nproc) CPUs, ${cpu_model}; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Each program alone in its window on Xvfb, $rounds A/B rounds of ${seconds} s after ${warmup} s; min / median / max."
echo
echo "| size | brisalto's threads | brisalto ms/frame | its frames/s | gflux ms/frame | its frames/s | floor ms/frame | brisalto / gflux | brisalto / floor |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s' "$table"
echo
echo "| size | brisalto's threads | first frame, first start (calibrating) | first frame, cached (both to a tenth of a second) |"
echo "|---|---:|---:|---:|"
printf '%s' "$choices"
