#!/bin/bash
# The real XScreenSaver daemon reads the list brisalto --add-to-xscreensaver
# leaves in a ~/.xscreensaver that XScreenSaver's settings dialog wrote:
# selecting the list's last entry by its number runs this brisalto on the
# daemon's window. Runs as an unprivileged user on a private Xvfb (as root,
# as the user the daemon test uses).
# Usage: xscreensaver_list_test.sh <brisalto program> <build dir> <settings file>
# Exit codes: 0 pass, 1 fail, 77 skipped (a tool is missing).
set -u

program=$1
build=$2
settings=$3
name=xscreensaver-list-test
user=${BRISALTO_TEST_USER:-brisalto-test}
daemon_pid=
. "$(dirname "$0")/system-lib.sh"

cleanup() {
  [ -n "$daemon_pid" ] && as_user xscreensaver-command -exit >/dev/null 2>&1
  [ -n "$daemon_pid" ] && { sleep 0.5; kill -9 "$daemon_pid" 2>/dev/null; }
  [ -n "$display" ] && for pid in $(brisalto_pids); do kill -9 "$pid" 2>/dev/null; done
  stop_xvfb
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

need_tools Xvfb xscreensaver xscreensaver-command pgrep

make_work brisalto-list-test
logs=("$work/daemon.log")
cp "$settings" "$work/home/.xscreensaver"
[ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver"
if ! as_user test -x "$program"; then
  say "$run_as cannot reach $program; installing a copy under $work/prefix"
  install_prefix
fi

# --- the list: Brisalto goes last, and the dialog's own entries stay ---------
entries=$(grep -c '\\n\\$' "$work/home/.xscreensaver")
as_user "$program" --add-to-xscreensaver >"$work/add.log" 2>&1 || fail "$(cat "$work/add.log")"
[ "$(grep -c '\\n\\$' "$work/home/.xscreensaver")" = $((entries + 1)) ] ||
  fail "not one entry more: $(diff "$work/home/.xscreensaver.bak" "$work/home/.xscreensaver")"
# Nothing that would fade, lock or blank on its own while the test runs.
printf 'fade: False\nunfade: False\nsplash: False\nlock: False\ntimeout: 1:00:00\n' \
  >>"$work/home/.xscreensaver"

# --- the daemon runs it by its place on the list -------------------------------
start_xvfb 640x480x24
as_user xscreensaver -no-splash -verbose >"$work/daemon.log" 2>&1 &
daemon_pid=$!
poll 150 as_user xscreensaver-command -version >/dev/null 2>&1 || fail "the daemon did not come up"
as_user xscreensaver-command -select $((entries + 1)) >/dev/null 2>&1 || fail "select failed"
poll 150 brisalto_running || fail "selecting entry $((entries + 1)) did not start brisalto"
pid=$(brisalto_pids | head -n 1)
command=$(tr '\0' ' ' <"/proc/$pid/cmdline")
[ "$command" = "$program --root " ] || fail "the daemon ran '$command', not '$program --root'"
say "entry $((entries + 1)) of the list runs '$command'"
exit 0
