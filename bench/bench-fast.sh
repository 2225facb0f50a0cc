#!/bin/bash
# Headless --fast against its floor, side by side in A/B rounds: brisalto
# --headless --fast writing FRAMES frames of each size to a folder, and
# write_floor (bench/floor/) reading back one frame brisalto drew (its 30th)
# and writing it as FRAMES PNG files the same way, on as many writer threads
# as brisalto said it used. The two take turns within a round (which goes
# first alternates). frames/s is each program's own (brisalto's summary, from
# its first frame to its last file, so its first frame's picture load is in
# it; the floor's, from its first read-back to its last file); CPU is the whole process's user + system time per frame
# (GNU time, start-up included). Prints Markdown tables on standard output.
# Usage: bench/bench-fast.sh <build dir>
# Environment: SIZES (default "1920x1080 1280x720"), ROUNDS (default 3),
# FRAMES (default 300 at 1920x1080 and larger, 600 below), THREADS (the
# LP_NUM_THREADS values brisalto runs with each round, default "default":
# llvmpipe's own, unset; e.g. "0 1 2 3 4 default"), BEFORE (an older
# brisalto, e.g. another build's bin/brisalto, run in each round too, as
# "before").
set -eu

sizes=${SIZES:-1920x1080 1280x720}
rounds=${ROUNDS:-3}
threads_list=${THREADS:-default}
BENCH_NAME=bench-fast
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
before=${BEFORE:-}
[ -z "$before" ] || bench_built "$before" "brisalto (BEFORE)"
floor=$build/bench/write_floor
bench_built "$floor" write_floor
[ -x /usr/bin/time ] || die "missing /usr/bin/time: install time (deps/test.txt)"
bench_workdir

frames_for() {
  if [ -n "${FRAMES:-}" ]; then echo "$FRAMES"; elif [ "${1%x*}" -ge 1920 ]; then echo 300; else echo 600; fi
}

# run PROGRAM THREADS CMD...: runs CMD into a fresh output folder under GNU
# time and appends "ROUND PROGRAM THREADS fps cpu_ms_per_frame writers" to
# $results.
run() {
  local program=$1 threads=$2
  shift 2
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >"$work/log" 2>&1 ||
    die "$program failed: $(tail -n 3 "$work/log")"
  local line fps writers
  line=$(grep -E 'frames/s' "$work/log" | tail -n 1)
  fps=$(sed -E 's/.* ([0-9.]+) frames\/s.*/\1/' <<<"$line")
  writers=$(sed -E 's/.* on ([0-9]+) threads?.*/\1/' <<<"$line")
  awk -v r="$round" -v p="$program" -v t="$threads" -v f="$fps" -v w="$writers" -v n="$frames" '{
    printf "%s %s %s %s %.2f %s\n", r, p, t, f, ($1 + $2) * 1000 / n, w
  }' "$work/time" >>"$results"
}

# one PROGRAM THREADS: one run of brisalto, the older one, or the floor.
one() {
  if [ "$2" = default ]; then threads_env unset; else threads_env "$2"; fi
  case $1 in
    floor) run floor "$2" "$floor" "$size" "$frames" "$writers" "$work/out" "$work/picture.png" ;;
    *)
      local program=$brisalto
      [ "$1" = before ] && program=$before
      run "$1" "$2" env "${lp_env[@]}" "$program" --headless --fast --size "$size" \
        --frames "$frames" --output "$work/out"
      ;;
  esac
}

say "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in $sizes; do
  "$brisalto" --headless --size "$size" --frames 30 --output "$work/picture.png" >/dev/null 2>&1 ||
    die "brisalto cannot draw a $size frame"
  round=0 frames=30 results=$work/warm-up
  one brisalto default
  writers=$(awk '{ print $6 }' "$results")
  frames=$(frames_for "$size") results=$work/all.$size
  order="brisalto floor${before:+ before}"
  for round in $(seq "$rounds"); do
    for threads in $threads_list; do
      # The floor in the middle; who goes first alternates.
      for program in $order; do one "$program" "$threads"; done
    done
    order=$(tr ' ' '\n' <<<"$order" | tac | tr '\n' ' ')
  done
  say "$size done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
done

# Per size: each run with its frames/s against the floor's run beside it
# (same round and thread count), then min / median / max over the rounds.
report() {
  awk '
    function sort(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    }
    function med(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    {
      round[NR] = $1; prog[NR] = $2; thr[NR] = $3; fps[NR] = $4; cpu[NR] = $5
      key[NR] = $2 == "floor" ? "floor" : $2 " " $3
      if ($2 == "floor") floor_fps[$1, $3] = $4
      if (!(key[NR] in count)) order[++keys] = key[NR]
      count[key[NR]]++
    }
    END {
      print "| round | program | LP_NUM_THREADS | frames/s | CPU ms/frame | / floor |"
      print "|---|---|---|---:|---:|---:|"
      for (i = 1; i <= NR; i++) {
        if (prog[i] == "floor") { printf "| %s | floor | | %.1f | %.2f | |\n", round[i], fps[i], cpu[i]; continue }
        ratio[i] = fps[i] / floor_fps[round[i], thr[i]]
        printf "| %s | %s | %s | %.1f | %.2f | %.2f |\n", round[i], prog[i], thr[i], fps[i], cpu[i], ratio[i]
      }
      print ""
      print "| program | LP_NUM_THREADS | frames/s min | median | max | CPU ms/frame median | / floor min | median | max |"
      print "|---|---|---:|---:|---:|---:|---:|---:|---:|"
      for (o = 1; o <= keys; o++) {
        k = order[o]; n = 0
        for (i = 1; i <= NR; i++) if (key[i] == k) { n++; f[n] = fps[i]; c[n] = cpu[i]; r[n] = ratio[i]; p = prog[i]; t = thr[i] }
        sort(f, n); sort(c, n); sort(r, n)
        printf "| %s | %s | %.1f | %.1f | %.1f | %.2f |", p, p == "floor" ? "" : t, f[1], med(f, n), f[n], med(c, n)
        if (p == "floor") print " | | |"; else printf " %.2f | **%.2f** | %.2f |\n", r[1], med(r, n), r[n]
      }
    }' "$1"
}

for size in $sizes; do
  echo
  echo "#### $size, $(frames_for "$size") frames, $(awk '{ print $6; exit }' "$work/all.$size") writer threads"
  echo
  report "$work/all.$size"
done
