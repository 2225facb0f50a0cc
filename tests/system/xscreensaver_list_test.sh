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
user=${BRISALTO_TEST_USER:-brisalto-test}
work=
xvfb_pid=
daemon_pid=
display=

say() { echo "xscreensaver-list-test: $*" >&2; }
fail() {
  say "FAIL: $*"
  [ -n "$work" ] && [ -s "$work/daemon.log" ] && tail -n 20 "$work/daemon.log" >&2
  exit 1
}
skip() {
  say "SKIP: $*"
  exit 77
}

# poll TENTHS COMMAND...: until the command succeeds, for up to TENTHS tenths of a second.
poll() {
  local end=$((${EPOCHREALTIME/[.,]/} + $1 * 100000))
  shift
  until "$@"; do
    [ "${EPOCHREALTIME/[.,]/}" -lt "$end" ] || return 1
    sleep 0.1
  done
}

as_user() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u "$user" -- env HOME="$work/home" DISPLAY="$display" "$@"
  else
    env HOME="$work/home" DISPLAY="$display" "$@"
  fi
}

# The brisalto processes on our display (other runs may share the user).
brisalto_pids() {
  local pid
  for pid in $(pgrep -u "$run_as" -x brisalto); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxE "DISPLAY=$display(\.0)?" && echo "$pid"
  done
}
brisalto_running() { [ -n "$(brisalto_pids)" ]; }

cleanup() {
  [ -n "$daemon_pid" ] && as_user xscreensaver-command -exit >/dev/null 2>&1
  [ -n "$daemon_pid" ] && { sleep 0.5; kill -9 "$daemon_pid" 2>/dev/null; }
  [ -n "$display" ] && for pid in $(brisalto_pids); do kill -9 "$pid" 2>/dev/null; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

for tool in Xvfb xscreensaver xscreensaver-command pgrep; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (see deps/test.txt)"
done

work=$(mktemp -d /tmp/brisalto-list-test.XXXXXX) || fail "no temporary directory"
chmod 755 "$work"
mkdir "$work/home"
cp "$settings" "$work/home/.xscreensaver"
if [ "$(id -u)" = 0 ]; then
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user" ||
    fail "cannot create the user $user"
  chown -R "$user:" "$work/home"
  run_as=$user
else
  run_as=$(id -un)
fi
if ! as_user test -x "$program"; then
  say "$run_as cannot reach $program; installing a copy under $work/prefix"
  cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 3 "$work/install.log")"
  chmod -R a+rX "$work/prefix"
  program=$work/prefix/bin/brisalto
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
Xvfb -displayfd 9 -screen 0 640x480x24 -nolisten tcp -noreset 9>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
poll 200 grep -qs '^[0-9]' "$work/display" || fail "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
display=:$(head -n 1 "$work/display")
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
