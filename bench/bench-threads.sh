#!/bin/bash
# llvmpipe's raster thread count against what brisalto costs and the rate it
# holds: pinned to each CPU set, at each window size, for every count from 0
# (the program's own thread) to one more than the CPUs, runs brisalto in a
# window of that size on a private Xvfb at 30 and at 60 frames a second, and
# reads the process's CPU per frame (all threads, from /proc) and its frame
# rate (the --fps summary). The rounds take the counts in turn forwards and
# backwards (A/B in one run); the table gives the medians over the rounds,
# the rule's count, the cheapest count that holds 60 frames a second, and
# what the rule's count costs at 30 against that one. Prints Markdown.
# Usage: bench/bench-threads.sh <build dir>
# Environment: CPUSETS (taskset lists or all, default "0-3 0-1 all"), SIZES
# (default the four of 1280x720 to 3840x2160), ROUNDS (default 2),
# SECONDS_EACH (measured seconds after one of warm-up, default 3), COUNTS
# (only these, e.g. "rule" to measure another build's rule against the
# counts of an earlier RAW), RAW (a file to keep every measurement in, added
# to).
set -eu

each=${SECONDS_EACH:-3}
rounds=${ROUNDS:-2}
cpusets=${CPUSETS:-0-3 0-1 all}
sizes=${SIZES:-1280x720 1920x1080 2560x1440 3840x2160}
BENCH_NAME=bench-threads
# shellcheck source=bench/bench-lib.sh
. "$(dirname "$0")/bench-lib.sh"

bench_build "$@"
bench_workdir
start_xvfb 3840x2160
raw=${RAW:-$work/raw}
touch "$raw"

# one CPUSET SIZE COUNT RATE: a measured run; appends
#   cpus size count rate frames/s cpu-ms/frame load rule
# to the raw file (the count "rule" leaves the variable unset).
one() {
  local cpus delay=$((1000000 / $4))
  cpus=$(cpus_of "$1")
  pin "$1"
  if [ "$3" = rule ]; then threads_env unset; else threads_env "$3"; fi
  env "${lp_env[@]}" "${pinned[@]}" "$brisalto" --window --size "$2" --delay "$delay" --fps \
    2>"$work/log" &
  child_pid=$!
  sleep 1
  local used c0 c1
  used=$(raster_threads "$child_pid")
  c0=$(cpu_ticks "$child_pid")
  sleep "$each"
  c1=$(cpu_ticks "$child_pid")
  end_child || die "brisalto failed: $(tail -n 3 "$work/log")"
  read -r frames span <<<"$(fps_summary "$work/log" |
    sed -E 's/^brisalto: ([0-9]+) frames in ([0-9.]+) s.*/\1 \2/')"
  awk -v c="$cpus" -v s="$2" -v t="$3" -v r="$4" -v f="$frames" -v sp="$span" -v used="$used" \
    -v ticks="$((c1 - c0))" -v tick="$tick" -v each="$each" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN { fps = (f - 1) / sp
      printf "%s %s %s %s %.2f %.2f %s %s\n", c, s, t, r, fps, ticks * 1000 / tick / (fps * each), load, used }' \
    >>"$raw"
}

for round in $(seq "$rounds"); do
  for cpuset in $cpusets; do
    last=$(($(cpus_of "$cpuset") + 1))
    counts=$(seq 0 "$last")
    [ $((round % 2)) -eq 0 ] && counts=$(seq "$last" -1 0)
    for size in $sizes; do
      for count in ${COUNTS:-rule $counts}; do
        for rate in 30 60; do one "$cpuset" "$size" "$count" "$rate"; done
      done
    done
    say "round $round on $cpuset done"
  done
done

# The medians over the rounds, per CPUs, size and count; then per CPUs and
# size the rule's count, the cheapest count holding 60 frames a second
# (59 or more), and the rule's CPU at 30 against that count's.
sort -k1,1n -k2,2 -k3,3n "$raw" | awk '
  function median(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  $5 !~ /^[0-9.]+$/ { next }  # a run that drew no second frame
  { key = $1 " " $2 " " $3
    if (!(key in seen)) { seen[key] = 1; order[++keys] = key }
    fps[key, $4] = fps[key, $4] " " $5; cpu[key, $4] = cpu[key, $4] " " $6
    load[key] = load[key] " " $7; if ($3 == "rule" && $4 == 30) used[$1 " " $2] = $8 }
  END {
    print "| CPUs | size | raster threads | CPU ms/frame at 30 | frames/s at 30 | frames/s at 60 | load average |"
    print "|---:|---|---|---:|---:|---:|---:|"
    for (k = 1; k <= keys; k++) {
      split(order[k], p, " ")
      c30 = median(cpu[order[k], 30]); f30 = median(fps[order[k], 30]); f60 = median(fps[order[k], 60])
      name = p[3] == "rule" ? "rule (" used[p[1] " " p[2]] ")" : p[3]
      printf "| %s | %s | %s | %.2f | %.1f | %.1f | %.1f |\n", p[1], p[2], name, c30, f30, f60, median(load[order[k]])
      group = p[1] " " p[2]
      if (p[3] == "rule") { rule30[group] = c30; rulefps[group] = f30; groups[++ngroups] = group }
      else if (f60 >= 59 && c30 > 0 && (!(group in best) || c30 < best[group])) { best[group] = c30; bestcount[group] = p[3] }
    }
    print ""
    print "| CPUs | size | rule: threads | frames/s at 30 | CPU ms/frame | cheapest count holding 60 | its CPU ms/frame at 30 | rule / it |"
    print "|---:|---|---:|---:|---:|---:|---:|---:|"
    for (g = 1; g <= ngroups; g++) {
      split(groups[g], p, " ")
      if (groups[g] in best) {
        printf "| %s | %s | %s | %.1f | %.2f | %s | %.2f | %.2f |\n", p[1], p[2], used[groups[g]], rulefps[groups[g]],
          rule30[groups[g]], bestcount[groups[g]], best[groups[g]], rule30[groups[g]] / best[groups[g]]
      } else {
        printf "| %s | %s | %s | %.1f | %.2f | none | | |\n", p[1], p[2], used[groups[g]], rulefps[groups[g]], rule30[groups[g]]
      }
    }
  }'
