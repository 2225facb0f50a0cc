#!/bin/bash
# The time from brisalto's start to its first frame presented where a user
# meets it in XScreenSaver: on the daemon's window at several positions of
# the dialog's frame-rate slider (--delay), and as the settings dialog's
# preview. Real programs on a private Xvfb, run as an ordinary user as the
# system tests do (created when run as root), with an empty cache; frames
# counted by the swap counter preloaded into the daemon and the dialog, whose
# environment their display modes inherit (the daemon's, given on
# brisalto's own command line: the daemon's own helpers may present too).
# Prints a Markdown table.
# Usage: bench/bench-xscreensaver.sh <build dir>
# Environment: STARTS (per case, default 5), DELAYS (default "10000 33333
# 100000": the slider's fast end, the default and its slow end).
set -u

build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
starts=${STARTS:-5}
delays=${DELAYS:-10000 33333 100000}
name=bench-xscreensaver
user=${BRISALTO_TEST_USER:-brisalto-test}
here=$(cd "$(dirname "$0")" && pwd)
daemon_pid=
settings_pid=
# shellcheck source=tests/system/system-lib.sh
. "$here/../tests/system/system-lib.sh"

cleanup() {
  [ -n "$settings_pid" ] && kill_tree "$settings_pid"
  [ -n "$daemon_pid" ] && as_user xscreensaver-command -exit >/dev/null 2>&1
  [ -n "$daemon_pid" ] && ! poll 30 ended "$daemon_pid" && kill_tree "$daemon_pid" KILL
  [ -n "$display" ] && for pid in $(brisalto_pids); do kill -9 "$pid" 2>/dev/null; done
  stop_xvfb
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

need_tools Xvfb xscreensaver xscreensaver-command xscreensaver-settings pgrep
make_work brisalto-bench-xscreensaver
install_prefix
cp "$build/bench/swap_counter.so" "$work/counter.so" || fail "build the target brisalto_swap_counter"
chmod a+r "$work/counter.so"
count=$work/home/count  # the user writes it
counted=(env LD_PRELOAD="$work/counter.so" BRISALTO_SWAP_COUNT="$count")
now() { date +%s.%N; }
frames() { if [ -s "$count" ]; then od -An -tu8 -N8 "$count" | tr -d ' '; else echo 0; fi; }

# first_frame: seconds from the first sight of a new brisalto (polled every
# 5 ms, so some 5 to 10 ms after its exec; its start time in /proc is its
# parent's fork, which the dialog makes long before the exec) to its first
# present (the count file starts empty).
first_frame() {
  local seen pid
  until pid=$(brisalto_pids | head -n 1) && [ -n "$pid" ]; do sleep 0.005; done
  seen=$(now)
  until [ "$(frames)" -gt 0 ]; do
    ended "$pid" && fail "brisalto $pid ended before its first frame"
    sleep 0.005
  done
  awk -v a="$seen" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}
stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.3f / %.3f / %.3f", v[1], m, v[NR] }'
}

start_xvfb 1280x1024x24
rows=
for delay in $delays; do
  # The counter goes into brisalto alone: the daemon's own helpers may
  # present with GL too.
  { quiet_settings; printf 'programs:\tGL: "Brisalto" env LD_PRELOAD=%s BRISALTO_SWAP_COUNT=%s %s --root --delay %s \\n\n' \
      "$work/counter.so" "$count" "$program" "$delay"; } >"$work/home/.xscreensaver"
  [ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver"
  rm -rf "$user_cache/mesa_shader_cache" "$work/home/.cache"
  as_user xscreensaver -no-splash >"$work/daemon.log" 2>&1 &
  daemon_pid=$!
  poll 150 as_user xscreensaver-command -version >/dev/null 2>&1 || fail "the daemon did not come up"
  t=()
  for _ in $(seq "$starts"); do
    rm -f "$count"
    as_user xscreensaver-command -activate >/dev/null 2>&1 &
    t+=("$(first_frame)")
    wait $! || fail "activate failed"
    pid=$(brisalto_pids | head -n 1)
    as_user xscreensaver-command -deactivate >/dev/null 2>&1
    poll 100 ended "$pid" || fail "brisalto $pid outlived the deactivation"
  done
  rows+="| the daemon's window, --delay $delay | $(stats "${t[@]}") |"$'\n'
  as_user xscreensaver-command -exit >/dev/null 2>&1
  poll 50 ended "$daemon_pid" || kill_tree "$daemon_pid" KILL
  daemon_pid=
done

# The dialog's preview of the one display mode on the list.
{ quiet_settings; printf 'programs:\tGL: "Brisalto" %s --root \\n\n' "$program"; } \
  >"$work/home/.xscreensaver"
[ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver"
t=()
for _ in $(seq "$starts"); do
  rm -f "$count"
  as_user "${counted[@]}" xscreensaver-settings >"$work/settings.log" 2>&1 &
  settings_pid=$!
  t+=("$(first_frame)")
  kill_tree "$settings_pid"
  settings_pid=
  poll 50 sh -c '! pgrep -u "$1" -f -- "--window-id" >/dev/null' _ "$run_as" || true
done
rows+="| the settings dialog's preview | $(stats "${t[@]}") |"$'\n'

echo "| where | first frame after start, s (min / median / max of $starts) |"
echo "|---|---:|"
printf '%s' "$rows"
