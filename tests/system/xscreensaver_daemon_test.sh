#!/bin/bash
# The real XScreenSaver daemon runs brisalto: on a private Xvfb, as an
# unprivileged user (the daemon is not meant to run as root; as root it
# creates one for the test), with brisalto alone on its programs list. Activating it must put the flag on
# the daemon's window; deactivating it must end the brisalto process.
# Usage: xscreensaver_daemon_test.sh <brisalto program> <build dir>
# Exit codes: 0 pass, 1 fail, 77 skipped (a tool is missing).
set -u

program=$1
build=$2
user=${BRISALTO_TEST_USER:-brisalto-test}
work=
xvfb_pid=
daemon_pid=
display=

say() { echo "xscreensaver-daemon-test: $*" >&2; }

fail() {
  say "FAIL: $*"
  [ -n "$work" ] && [ -s "$work/daemon.log" ] && { say "daemon log:"; tail -n 40 "$work/daemon.log" >&2; }
  exit 1
}

skip() {
  say "SKIP: $*"
  exit 77
}

# Waits up to $1 tenths of a second, by the clock, for the command after it
# to succeed; tries every tenth of a second.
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

# Our brisalto processes: the user's, on our display (other runs may share the user).
brisalto_pids() {
  local pid
  for pid in $(pgrep -u "$run_as" -x brisalto); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxE "DISPLAY=$display(\.0)?" && echo "$pid"
  done
}

brisalto_running() { [ -n "$(brisalto_pids)" ]; }

# Ended: gone, or a zombie its parent has not reaped yet.
ended() {
  local state
  state=$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 0
  [ "$state" = Z ]
}

cleanup() {
  [ -n "$daemon_pid" ] && as_user xscreensaver-command -exit >/dev/null 2>&1
  if [ -n "$daemon_pid" ] && ! poll 30 ended "$daemon_pid"; then
    for pid in $(pgrep -P "$daemon_pid") "$daemon_pid"; do kill -9 "$pid" 2>/dev/null; done
  fi
  [ -n "$display" ] && for pid in $(brisalto_pids); do kill -9 "$pid" 2>/dev/null; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$work" ] && cp "$work/daemon.log" "$build/xscreensaver-daemon-test.log" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

for tool in Xvfb xscreensaver xscreensaver-command import convert pgrep; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (see deps/test.txt)"
done
[ -x "$program" ] || fail "no program at $program"

# --- the user, its home and the program it may run --------------------------
work=$(mktemp -d /tmp/brisalto-daemon-test.XXXXXX) || fail "no temporary directory"
chmod 755 "$work"
mkdir "$work/home"
if [ "$(id -u)" = 0 ]; then
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user" ||
    fail "cannot create the user $user"
  chown "$user:" "$work/home"
  run_as=$user
else
  run_as=$(id -un)
fi

bundle=$(dirname "$program")/../lib/brisalto/Brisalto.saver
if ! as_user sh -c 'test -x "$1" && test -r "$2"' _ "$program" "$bundle"; then
  # The build tree is private to its owner: install a copy everyone can read.
  say "$run_as cannot reach $program; installing a copy under $work/prefix"
  cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 3 "$work/install.log")"
  chmod -R a+rX "$work/prefix"
  program=$work/prefix/bin/brisalto
fi

# The daemon's settings: brisalto is the one display mode, chosen at once,
# with nothing that would lock, fade or grab the desktop.
cat >"$work/home/.xscreensaver" <<EOF
timeout:	1:00:00
cycle:		0
lock:		False
fade:		False
unfade:		False
splash:		False
dpmsEnabled:	False
grabDesktopImages:	False
grabVideoFrames:	False
mode:		one
selected:	0
programs:	GL: "Brisalto" $program --root \\n
EOF
[ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver"

# --- the X server and the daemon ----------------------------------------------
Xvfb -displayfd 9 -screen 0 1280x720x24 -nolisten tcp -noreset 9>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
poll 200 grep -qs '^[0-9]' "$work/display" || fail "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
display=:$(head -n 1 "$work/display")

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

# The middle half of the daemon's window: a lit, textured cloth has hundreds
# of shades; the daemon's own black window, or a stuck frame of one colour, has few.
drawn() {
  DISPLAY=$display import -window "$window" "$work/shot.png" 2>/dev/null || return 1
  read -r colours mean < <(convert "$work/shot.png" -gravity center -crop 50%x50%+0+0 +repage \
    -format '%k %[fx:mean]\n' info: 2>/dev/null)
  [ "${colours:-0}" -ge 256 ] && awk -v m="${mean:-0}" 'BEGIN { exit !(m > 0.05) }'
}
poll 150 drawn ||
  fail "no flag on the daemon's window $window ($colours colours, mean $mean in the middle)"
cp "$work/shot.png" "$build/xscreensaver-daemon-test.png" 2>/dev/null
say "flag drawn on $window by brisalto $pid: $colours colours, mean $mean in the middle"

# --- deactivate: the process ends ---------------------------------------------------
ended "$pid" && fail "brisalto ($pid) ended before it was deactivated"
as_user xscreensaver-command -deactivate >>"$work/command.log" 2>&1 || fail "deactivate failed"
poll 100 ended "$pid" || fail "brisalto ($pid) still running after deactivating"
say "brisalto ended after deactivating"

# The display mode's standard error goes to the daemon's: a quiet run says nothing.
complaints=$(grep -E '^brisalto: |Sanitizer|runtime error' "$work/daemon.log")
[ -z "$complaints" ] || fail "brisalto complained: $complaints"
exit 0
