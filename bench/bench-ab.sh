#!/bin/bash
# Two builds of brisalto side by side in one run, in A/B rounds (which goes
# first alternates): a paced headless run (30 frames a second) and headless
# --fast, each writing FRAMES frames of 1280x720 to a folder, and a paced
# 1280x720 window of its own on a private Xvfb stopped after FRAMES frames.
# CPU is the whole process's user + system time per frame (GNU time, start-up
# included); frames/s is brisalto's own summary (headless) or one over the
# mean interval of its --fps summary (window). Prints a Markdown table of the
# medians on standard output, each round's numbers on standard error.
# Usage: bench/bench-ab.sh <build dir>
# Environment: BEFORE (the other brisalto, e.g. another build's
# bin/brisalto; required), ROUNDS (default 5), FRAMES (default 150), CASES
# (default "paced fast window").
set -eu

rounds=${ROUNDS:-5}
count=${FRAMES:-150}
BENCH_NAME=bench-ab
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
before=${BEFORE:?BEFORE must name the other brisalto}
bench_built "$before" "brisalto (BEFORE)"
[ -x /usr/bin/time ] || die "missing /usr/bin/time: install time (deps/test.txt)"
bench_workdir
start_xvfb 1280x720

read -r -a cases <<<"${CASES:-paced fast window}"

# run PROGRAM CASE: one run; appends "CASE PROGRAM cpu_ms_per_frame fps".
run() {
  local name=$1 program=$2 kind=$3 log=$work/log
  local args=(--frames "$count" --size 1280x720)
  rm -rf "$work/out"
  case $kind in
    paced) args+=(--headless --output "$work/out") ;;
    fast) args+=(--headless --fast --output "$work/out") ;;
    window) args+=(--window --fps) ;;
  esac
  /usr/bin/time -f '%U %S' -o "$work/time" "$program" "${args[@]}" >"$log" 2>&1 ||
    die "$name $kind failed: $(tail -n 3 "$log")"
  local fps
  if [ "$kind" = window ]; then
    fps=$(fps_summary "$log" | sed -n 's/.*mean interval \([0-9.]*\) ms.*/\1/p' |
      awk '{ printf "%.1f", 1000 / $1 }')
  else
    fps=$(sed -n 's/.*s, \([0-9.]*\) frames\/s.*/\1/p' "$log" | tail -n 1)
  fi
  awk -v k="$kind" -v n="$name" -v c="$count" -v f="$fps" \
    '{ printf "%s %s %.2f %s\n", k, n, ($1 + $2) * 1000 / c, f }' "$work/time" >>"$work/results"
  say "$(tail -n 1 "$work/results")"
}

: >"$work/results"
for round in $(seq "$rounds"); do
  for kind in "${cases[@]}"; do
    if [ $((round % 2)) -eq 1 ]; then
      run after "$brisalto" "$kind"
      run before "$before" "$kind"
    else
      run before "$before" "$kind"
      run after "$brisalto" "$kind"
    fi
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "| case | program | CPU ms/frame median | frames/s median |"
echo "|---|---|---:|---:|"
for kind in "${cases[@]}"; do
  for name in before after; do
    cpu=$(awk -v k="$kind" -v n="$name" '$1 == k && $2 == n { print $3 }' "$work/results" | median)
    fps=$(awk -v k="$kind" -v n="$name" '$1 == k && $2 == n { print $4 }' "$work/results" | median)
    echo "| $kind | $name | $cpu | $fps |"
  done
done
