#!/bin/bash
# The real XScreenSaver daemon runs brisalto: on a private Xvfb, as an
# unprivileged user (the daemon is not meant to run as root; as root it
# creates one for the test), with brisalto alone on its programs list. Activating it must put the flag on
# the daemon's window; deactivating it must end the brisalto process, also
# when it comes while brisalto starts, and no run may say anything.
# Usage: xscreensaver_daemon_test.sh <brisalto program> <build dir>
# Exit codes: 0 pass, 1 fail, 77 skipped (a tool is missing).
set -u

program=$1
build=$2
name=xscreensaver-daemon-test
user=${BRISALTO_TEST_USER:-brisalto-test}
daemon_pid=
. "$(dirname "$0")/system-lib.sh"

cleanup() {
  [ -n "$daemon_pid" ] && as_user xscreensaver-command -exit >/dev/null 2>&1
  if [ -n "$daemon_pid" ] && ! poll 30 ended "$daemon_pid"; then
    for pid in $(pgrep -P "$daemon_pid") "$daemon_pid"; do kill -9 "$pid" 2>/dev/null; done
  fi
  [ -n "$display" ] && for pid in $(brisalto_pids); do kill -9 "$pid" 2>/dev/null; done
  stop_xvfb
  [ -n "$work" ] && cp "$work/daemon.log" "$build/xscreensaver-daemon-test.log" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

need_tools Xvfb xscreensaver xscreensaver-command import convert pgrep
[ -x "$program" ] || fail "no program at $program"

# --- the user, its home and the program it may run --------------------------
make_work brisalto-daemon-test
logs=("$work/daemon.log")

bundle=$(dirname "$program")/../lib/brisalto/Brisalto.saver
if ! as_user sh -c 'test -x "$1" && test -r "$2"' _ "$program" "$bundle"; then
  # The build tree is private to its owner: install a copy everyone can read.
  say "$run_as cannot reach $program; installing a copy under $work/prefix"
  install_prefix
fi

# The daemon's settings: brisalto is the one display mode, chosen at once,
# with nothing that would lock, fade or grab the desktop.
{ quiet_settings; cat <<CONF; } >"$work/home/.xscreensaver"
programs:	GL: "Brisalto" $program --root \\n
CONF
[ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver"

# --- the X server and the daemon ----------------------------------------------
start_xvfb 1280x720x24

as_user xscreensaver -no-splash -verbose >"$work/daemon.log" 2>&1 &
daemon_pid=$!
poll 150 as_user xscreensaver-command -version >/dev/null 2>&1 || fail "the daemon did not come up"

# --- activate: brisalto draws the flag on the daemon's window -------------------
activate() {
  as_user xscreensaver-command -activate >>"$work/command.log" 2>&1 &&
    poll 100 brisalto_running
}
activate || { say "no brisalto after activating; once more"; activate; } ||
  fail "the daemon did not start brisalto"
pid=$(brisalto_pids | head -n 1)
window=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
[ -n "$window" ] || fail "brisalto ($pid) was started without XSCREENSAVER_WINDOW"

poll "$start_limit" drawn "$window" "$work/shot.png" ||
  fail "no flag on the daemon's window $window ($colours colours, mean $mean in the middle)"
cp "$work/shot.png" "$build/xscreensaver-daemon-test.png" 2>/dev/null
say "flag drawn on $window by brisalto $pid: $colours colours, mean $mean in the middle"

# --- deactivate: the process ends ---------------------------------------------------
ended "$pid" && fail "brisalto ($pid) ended before it was deactivated"
as_user xscreensaver-command -deactivate >>"$work/command.log" 2>&1 || fail "deactivate failed"
poll 100 ended "$pid" || fail "brisalto ($pid) still running after deactivating"
say "brisalto ended after deactivating"

# --- quick dismissals: the daemon ends brisalto, and may take its window away, ----
# at moments across the start (selecting forks it some 0.1 s later); each run
# ends, and says nothing of a window gone.
none_running() { ! brisalto_running; }
for round in $(seq 1 10); do
  as_user xscreensaver-command -select 1 >>"$work/command.log" 2>&1
  sleep "$(printf '0.%03d' $((100 + round * 30)))"
  as_user xscreensaver-command -deactivate >>"$work/command.log" 2>&1
  sleep 0.2
done
poll 100 none_running || fail "brisalto still running after 10 quick dismissals"
say "10 quick dismissals, every brisalto ended"

# The display mode's standard error goes to the daemon's: a quiet run says nothing.
complaints=$(grep -E '^brisalto: |Sanitizer|runtime error' "$work/daemon.log")
[ -z "$complaints" ] || fail "brisalto complained: $complaints"
exit 0
