#!/bin/bash
# Headless --fast against its floor, side by side in A/B rounds: brisalto
# --headless --fast writing FRAMES frames of each size to a folder, and
# write_floor (bench/floor/) reading back one frame brisalto drew (its 30th)
# and writing it as FRAMES PNG files the same way, on as many writer threads
# as brisalto said it used. The two take turns within a round (which goes
# first alternates). frames/s is each program's own (brisalto's summary, from
# its first frame to its last file; the floor's, from its first read-back to
# its last file); CPU is the whole process's user + system time per frame
# (GNU time, start-up included). Prints Markdown tables on standard output.
# Usage: scripts/bench-fast.sh <build dir>
# Environment: SIZES (default "1920x1080 1280x720"), ROUNDS (default 3),
# FRAMES (default 300 at 1920x1080 and larger, 600 below), THREADS (the
# LP_NUM_THREADS values brisalto runs with each round, default "default":
# llvmpipe's own, unset; e.g. "0 1 2 3 4 default"), BRISALTO (another
# brisalto to measure against this build's floor, e.g. an older build's).
set -eu

sizes=${SIZES:-1920x1080 1280x720}
rounds=${ROUNDS:-3}
threads_list=${THREADS:-default}
BENCH_NAME=bench-fast
# shellcheck source=scripts/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
brisalto=${BRISALTO:-$brisalto}
bench_built "$brisalto" brisalto
floor=$build/bench/write_floor
bench_built "$floor" write_floor
[ -x /usr/bin/time ] || die "missing /usr/bin/time: install time (deps/test.txt)"
bench_workdir

frames_for() {
  if [ -n "${FRAMES:-}" ]; then echo "$FRAMES"; elif [ "${1%x*}" -ge 1920 ]; then echo 300; else echo 600; fi
}

# run NAME FRAMES CMD...: runs CMD into a fresh output folder under GNU time
# and appends "ROUND NAME fps cpu_ms_per_frame writers" to $results.
run() {
  local name=$1 frames=$2
  shift 2
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >"$work/log" 2>&1 ||
    die "$name failed: $(tail -n 3 "$work/log")"
  local line fps writers
  line=$(grep -E 'frames/s' "$work/log" | tail -n 1)
  fps=$(sed -E 's/.* ([0-9.]+) frames\/s.*/\1/' <<<"$line")
  writers=$(sed -E 's/.* on ([0-9]+) threads?.*/\1/' <<<"$line")
  awk -v r="$round" -v n="$name" -v f="$fps" -v w="$writers" -v frames="$frames" '{
    printf "%s %s %s %.2f %s\n", r, n, f, ($1 + $2) * 1000 / frames, w
  }' "$work/time" >>"$results"
}

brisalto_run() {
  local size=$1 frames=$2 threads=$3
  if [ "$threads" = default ]; then threads_env unset; else threads_env "$threads"; fi
  run "brisalto:$threads" "$frames" env "${lp_env[@]}" "$brisalto" --headless --fast \
    --size "$size" --frames "$frames" --output "$work/out"
}

floor_run() {
  local size=$1 frames=$2 writers=$3
  run floor "$frames" "$floor" "$size" "$frames" "$writers" "$work/out" "$work/picture.png"
}

say "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in $sizes; do
  frames=$(frames_for "$size")
  "$brisalto" --headless --size "$size" --frames 30 --output "$work/picture.png" >/dev/null 2>&1 ||
    die "brisalto cannot draw a $size frame"
  round=0 results=$work/warm-up
  brisalto_run "$size" 30 default
  writers=$(awk '{ print $5 }' "$results")
  results=$work/all.$size
  for round in $(seq "$rounds"); do
    for threads in $threads_list; do
      if [ $((round % 2)) = 1 ]; then
        brisalto_run "$size" "$frames" "$threads"
        floor_run "$size" "$frames" "$writers"
      else
        floor_run "$size" "$frames" "$writers"
        brisalto_run "$size" "$frames" "$threads"
      fi
    done
  done
  say "$size done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
done

# Per size: each round's figures with brisalto / floor (the floor run
# beside it in that round), then min / median / max over the rounds.
report() {
  awk '
    function sort(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    }
    function med(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    {
      row[NR] = $0; round[NR] = $1; fps[NR] = $3; cpu[NR] = $4
      split($2, p, ":"); key[NR] = p[1] == "floor" ? "floor" : p[2]
      if (key[NR] == "floor") floor_of[$1, ++floors[$1]] = $3; else pair[NR] = ++runs[$1]
      if (!(key[NR] in count)) order[++keys] = key[NR]
      count[key[NR]]++
    }
    END {
      print "| round | program | LP_NUM_THREADS | frames/s | CPU ms/frame | / floor |"
      print "|---|---|---|---:|---:|---:|"
      for (i = 1; i <= NR; i++) {
        if (key[i] == "floor") { printf "| %s | floor | | %.1f | %.2f | |\n", round[i], fps[i], cpu[i]; continue }
        ratio[i] = fps[i] / floor_of[round[i], pair[i]]
        printf "| %s | brisalto | %s | %.1f | %.2f | %.2f |\n", round[i], key[i], fps[i], cpu[i], ratio[i]
      }
      print ""
      print "| program | LP_NUM_THREADS | frames/s min | median | max | CPU ms/frame median | / floor min | median | max |"
      print "|---|---|---:|---:|---:|---:|---:|---:|---:|"
      for (o = 1; o <= keys; o++) {
        k = order[o]; n = 0
        for (i = 1; i <= NR; i++) if (key[i] == k) { n++; f[n] = fps[i]; c[n] = cpu[i]; r[n] = ratio[i] }
        sort(f, n); sort(c, n); sort(r, n)
        printf "| %s | %s | %.1f | %.1f | %.1f | %.2f |", k == "floor" ? "floor" : "brisalto", k == "floor" ? "" : k, f[1], med(f, n), f[n], med(c, n)
        if (k == "floor") print " | | |"; else printf " %.2f | **%.2f** | %.2f |\n", r[1], med(r, n), r[n]
      }
    }' "$1"
}

for size in $sizes; do
  echo
  echo "#### $size, $(frames_for "$size") frames, $(awk '{ print $5; exit }' "$work/all.$size") writer threads"
  echo
  report "$work/all.$size"
done
