# Shared by the system tests that run brisalto under real XScreenSaver
# programs: messages and exit codes, polling by the clock, the unprivileged
# user the programs run as (created when the test runs as root), a private
# Xvfb, and the brisalto processes on its display. A test sets `name` (its
# message prefix), `user` and `build`, and may add files to `logs` that a
# failure shows; it calls make_work, then start_xvfb. Sourced, not run.
# Exit codes: 0 pass, 1 fail, 77 skipped (a tool is missing).

work=
xvfb_pid=
display=
run_as=
logs=()

say() { echo "$name: $*" >&2; }

fail() {
  say "FAIL: $*"
  local log
  for log in "${logs[@]}"; do
    [ -s "$log" ] && { say "$(basename "$log"):"; tail -n 40 "$log" >&2; }
  done
  exit 1
}

skip() {
  say "SKIP: $*"
  exit 77
}

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (see deps/test.txt)"
  done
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

# How long, in tenths of a second, a test waits for brisalto's first frame:
# on a loaded machine, under the sanitizers, a start takes its time.
start_limit=600

# A scratch directory everyone may enter, with a home for the user; as
# root, the user exists (created if need be) and owns that home.
make_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX") || fail "no temporary directory"
  chmod 755 "$work"
  mkdir "$work/home"
  # The programs' own scratch files (TMPDIR) go with the work.
  mkdir -m 1777 "$work/tmp"
  if [ "$(id -u)" = 0 ]; then
    id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user" ||
      fail "cannot create the user $user"
    chown "$user:" "$work/home"
    run_as=$user
  else
    run_as=$(id -un)
  fi
  share_cache
}

# The user's caches (Mesa's shaders), in $user_cache: beside the tests' own
# (XDG_CACHE_HOME, in the build tree) when the user can write there, so that
# they are compiled once per build as in the other tests; else in the
# test's home.
user_cache=
share_cache() {
  user_cache=$work/home/.cache
  [ -n "${XDG_CACHE_HOME:-}" ] || return 0
  local shared=$XDG_CACHE_HOME-user-$run_as
  mkdir -p "$shared" 2>/dev/null || return 0
  if [ "$(id -u)" = 0 ]; then
    chown "$user:" "$shared" && runuser -u "$user" -- test -w "$shared" || return 0
  fi
  user_cache=$shared
}

# The command as the user, with the test's home, caches and display.
as_user() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u "$user" -- env HOME="$work/home" XDG_CACHE_HOME="$user_cache" TMPDIR="$work/tmp" \
      DISPLAY="$display" "$@"
  else
    env HOME="$work/home" XDG_CACHE_HOME="$user_cache" TMPDIR="$work/tmp" DISPLAY="$display" "$@"
  fi
}

# The head of a test's ~/.xscreensaver: the first mode chosen at once, with
# nothing that would lock, fade, blank on its own or grab the desktop. The
# test writes its programs: resource after it.
quiet_settings() {
  cat <<'CONF'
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
CONF
}

# Installs the build into $work/prefix, readable by everyone; sets program.
install_prefix() {
  cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 3 "$work/install.log")"
  chmod -R a+rX "$work/prefix"
  program=$work/prefix/bin/brisalto
}

start_xvfb() {
  Xvfb -displayfd 9 -screen 0 "$1" -nolisten tcp -noreset 9>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  poll 200 grep -qs '^[0-9]' "$work/display" ||
    fail "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
  display=:$(head -n 1 "$work/display")
}

stop_xvfb() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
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

# The process and all its descendants, by id, children first.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child" "${2:-TERM}"; done
  kill -"${2:-TERM}" "$1" 2>/dev/null
}

# The middle half of a window: a lit, textured cloth has hundreds of shades;
# a black window, or a stuck frame of one colour, has few. Sets colours and
# mean; the grab is in $2.
drawn() {
  DISPLAY=$display import -window "$1" "$2" 2>/dev/null || return 1
  read -r colours mean < <(convert "$2" -gravity center -crop 50%x50%+0+0 +repage \
    -format '%k %[fx:mean]\n' info: 2>/dev/null)
  [ "${colours:-0}" -ge 256 ] && awk -v m="${mean:-0}" 'BEGIN { exit !(m > 0.05) }'
}
