#!/bin/bash
# Whole-process CPU per presented frame at 30 frames a second at four window
# sizes on Xvfb with llvmpipe, side by side in one run: brisalto as it runs
# for a user (its rule's thread count), brisalto on llvmpipe's own count
# (LP_NUM_THREADS empty, which the program leaves alone) and XScreenSaver's
# GL hack gflux (llvmpipe's own count, paced to 30 frames a second by the
# preloaded swap counter). A/B rounds: the order of the three turns round
# each round. On every CPU set of BENCH_CPUSETS (taskset lists; "all" for no
# pinning), each with every count of BENCH_BUSY busy processes pinned beside
# it. CPU is the whole process's from /proc.
# Then the time from exec to the first frame presented, with an empty
# ~/.cache in a read-only home: in a window, on XScreenSaver's window (the
# root given as XSCREENSAVER_WINDOW), as the 400x300 preview, and headless.
# Prints Markdown tables on standard output.
# Usage: bench/bench-sizes.sh <build dir>
# Environment: BENCH_SECONDS (measured seconds per program, default 6),
# BENCH_WARMUP (default 2), BENCH_ROUNDS (default 3), BENCH_SIZES (default
# "1280x720 1920x1080 2560x1440 3840x2160"), BENCH_CPUSETS (default
# "all 0-3"), BENCH_BUSY (default "0 4"), BENCH_STARTS (first-frame starts
# per case, default 5), GFLUX.
set -eu

rate=30
seconds=${BENCH_SECONDS:-6}
warmup=${BENCH_WARMUP:-2}
rounds=${BENCH_ROUNDS:-3}
sizes=${BENCH_SIZES:-1280x720 1920x1080 2560x1440 3840x2160}
cpusets=${BENCH_CPUSETS:-all 0-3}
busies=${BENCH_BUSY:-0 4}
starts=${BENCH_STARTS:-5}
BENCH_NAME=bench-sizes
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
bench_swap_tools
bench_workdir

# stats V...: "min / median / max" of the values.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'
}
median() { stats "$@" | awk -F' / ' '{ print $2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
table=
for cpuset in $cpusets; do
  pin "$cpuset"
  cpus=$(cpus_of "$cpuset")
  for busy in $busies; do
    start_busy "$busy"
    for size in $sizes; do
      start_xvfb "$size"
      b=() d=() g=() bf=() df=() gf=() rd=() rg=()
      for round in $(seq "$rounds"); do
        order="rule own gflux"
        [ $((round % 3)) = 2 ] && order="own gflux rule"
        [ $((round % 3)) = 0 ] && order="gflux rule own"
        for program in $order; do
          case $program in
            rule) measure "$seconds" "$warmup" "" "${pinned[@]}" "$brisalto" --window --size "$size"
              b+=("$cpu") bf+=("$fps") rule_threads=$rasters ;;
            own) measure "$seconds" "$warmup" "" env LP_NUM_THREADS= "${pinned[@]}" "$brisalto" \
              --window --size "$size"
              d+=("$cpu") df+=("$fps") own_threads=$rasters ;;
            gflux) measure "$seconds" "$warmup" "" env BRISALTO_SWAP_PACE="$rate" "${pinned[@]}" \
              "$gflux" -geometry "$size" -delay 0
              g+=("$cpu") gf+=("$fps") ;;
          esac
        done
        rd+=("$(ratio "${b[-1]}" "${d[-1]}")") rg+=("$(ratio "${b[-1]}" "${g[-1]}")")
        say "$cpus CPUs, $busy busy, $size round $round: rule ${b[-1]}, llvmpipe's own ${d[-1]}, gflux ${g[-1]} ms/frame"
      done
      table+="| $cpus | $busy | $size | $rule_threads | $(stats "${b[@]}") | $(median "${bf[@]}") | $own_threads | $(stats "${d[@]}") | $(median "${df[@]}") | $(stats "${g[@]}") | $(median "${gf[@]}") | $(stats "${rd[@]}") | $(stats "${rg[@]}") | $(cut -d' ' -f1 /proc/loadavg) |"$'\n'
      stop_xvfb
    done
    stop_busy
  done
done

echo
echo "## CPU per frame at four sizes, ${rate} frames/s target"
echo
echo "Machine: $(nproc) CPUs, ${cpu_model}."
echo "Each program alone in its window on Xvfb, $rounds A/B rounds of ${seconds} s after ${warmup} s; min / median / max; ms of CPU per presented frame."
echo
echo "| CPUs | busy beside | size | rule's threads | brisalto | frames/s | llvmpipe's own threads | brisalto on them | frames/s | gflux | frames/s | rule / own | rule / gflux | load average |"
echo "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s' "$table"

# first_frame CMD...: seconds from exec to the first frame presented (the
# swap counter's count), polled every 5 ms; or from exec to the first file
# when the command writes to $work/frames.
first_frame() {
  rm -rf "$work/count" "$work/frames" "$work/home/.cache"
  local started
  started=$(now)
  env -u XDG_CACHE_HOME BRISALTO_SWAP_COUNT="$work/count" LD_PRELOAD="$counter" \
    HOME="$work/home" "$@" >"$work/run.log" 2>&1 &
  child_pid=$!
  until [ "$(frames)" -gt 0 ] 2>/dev/null || [ -e "$work/frames/frame-0001.png" ]; do
    ended "$child_pid" && die "$* ended before its first frame: $(tail -n 3 "$work/run.log")"
    sleep 0.005
  done
  awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'
  stop_child
}

mkdir -p "$work/home"
chmod 555 "$work/home"
firsts=
for case in window root preview headless; do
  size=1280x720
  [ "$case" = preview ] && size=400x300
  start_xvfb "$size"
  root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
  t=()
  for _ in $(seq "$starts"); do
    case $case in
      window) t+=("$(first_frame "$brisalto" --window --size "$size")") ;;
      root) t+=("$(first_frame env XSCREENSAVER_WINDOW="$root" "$brisalto" --root)") ;;
      preview) t+=("$(first_frame env XSCREENSAVER_WINDOW="$root" "$brisalto" --root --preview)") ;;
      headless) t+=("$(first_frame "$brisalto" --headless --frames 300 --size "$size" \
        --output "$work/frames")") ;;
    esac
  done
  firsts+="| $case | $size | $(stats "${t[@]}") |"$'\n'
  stop_xvfb
done
chmod 755 "$work/home"
echo
echo "## Time from exec to the first frame, empty ~/.cache in a read-only home"
echo
echo "$starts starts each; min / median / max in seconds (the first start also compiles Mesa's shaders)."
echo
echo "| case | size | seconds |"
echo "|---|---|---:|"
printf '%s' "$firsts"
