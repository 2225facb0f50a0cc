#!/bin/bash
# --xscreensaver-image with XScreenSaver's own helpers and daemon: brisalto
# installed in a private prefix, run by the real daemon on a private Xvfb as
# an unprivileged user. With "choose random images" the flag carries the one
# picture of the user's image folder (green); with "grab desktop images" it
# carries the desktop (a red root window). --picture wins over it, and
# without the helper's picture (nothing set, a helper past its time) the flag
# keeps its own (a helper past its bound is ended). The screenshots are kept
# in the build folder.
# Usage: xscreensaver_image_test.sh <build dir>
# Exit codes: 0 pass, 1 fail, 77 skipped (a tool is missing).
set -u

build=$1
name=xscreensaver-image-test
user=${BRISALTO_TEST_USER:-brisalto-test}
helpers=/usr/libexec/xscreensaver
daemon_pid=
. "$(dirname "$0")/system-lib.sh"

stop_daemon() {
  [ -n "$daemon_pid" ] && as_user xscreensaver-command -exit >/dev/null 2>&1
  if [ -n "$daemon_pid" ] && ! poll 30 ended "$daemon_pid"; then kill_tree "$daemon_pid" KILL; fi
  daemon_pid=
  [ -n "$display" ] && for pid in $(brisalto_pids); do kill -9 "$pid" 2>/dev/null; done
}

cleanup() {
  stop_daemon
  stop_xvfb
  [ -n "$work" ] && cat "$work"/daemon-*.log >"$build/xscreensaver-image-test.log" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

need_tools Xvfb xscreensaver xscreensaver-command xsetroot xwininfo import convert pgrep
[ -x "$helpers/xscreensaver-getimage" ] || skip "no $helpers/xscreensaver-getimage (xscreensaver-data)"

make_work brisalto-image-test
install_prefix

# The user's image folder: one green picture, large enough for the helper
# (it passes over pictures under 500 x 500), and a blue one for --picture.
mkdir "$work/home/pictures"
convert -size 800x600 xc:'#10c020' "$work/home/pictures/green.jpg" &&
  convert -size 640x640 xc:'#2040e0' "$work/blue.png" || fail "cannot make the pictures"
chmod -R a+rX "$work/home/pictures" "$work/blue.png"
[ "$(id -u)" = 0 ] && chown -R "$user:" "$work/home"

start_xvfb 1280x800x24
DISPLAY=$display xsetroot -solid '#d02020' || fail "xsetroot failed"

# The share of the middle of a grab, in percent, whose leading channel ($2:
# r, g or b) is more than twice each of the others: the picture's colour
# through the cloth's shading; or ("purple") the field of the flag's own.
share() {
  convert "$1" -gravity center -crop 50%x50%+0+0 +repage -depth 8 txt:- | awk -F'[(),]' -v c="$2" '
    NR > 1 { n++; r = $3; g = $4; b = $5
      if (c == "r" && r > 2 * g && r > 2 * b && r >= 60) k++
      if (c == "g" && g > 2 * r && g > 2 * b && g >= 60) k++
      if (c == "b" && b > 2 * r && b > 2 * g && b >= 60) k++
      if (c == "purple" && b > r && r > g && b >= 40) k++ }
    END { printf "%d\n", n ? 100 * k / n : 0 }'
}

# The daemon with these image settings and this command line for brisalto;
# sets window, the daemon's window brisalto draws on.
run_daemon() {
  local settings=$1 args=$2
  { quiet_settings | grep -v -e '^grabDesktopImages' -e '^grabVideoFrames'
    printf '%s\n' "$settings"
    printf 'programs:\tGL: "Brisalto" %s --root %s \\n\n' "$program" "$args"
  } >"$work/home/.xscreensaver"
  [ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver"
  log=$work/daemon-$((++runs)).log
  logs=("$log")
  as_user xscreensaver -no-splash -verbose >"$log" 2>&1 &
  daemon_pid=$!
  poll 150 as_user xscreensaver-command -version >/dev/null 2>&1 || fail "the daemon did not come up"
  as_user xscreensaver-command -activate >>"$work/command.log" 2>&1 && poll 100 brisalto_running ||
    fail "the daemon did not start brisalto"
  local pid
  pid=$(brisalto_pids | head -n 1)
  window=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
  [ -n "$window" ] || fail "brisalto ($pid) was started without XSCREENSAVER_WINDOW"
}
runs=0

# Waits for the flag on the daemon's window to show colour $2 over most of
# the middle (colour bars, say, would not); keeps the grab as $1 in the build folder.
flag_shows() {
  local shot=$work/$1.png
  shown() {
    DISPLAY=$display import -window "$window" "$shot" 2>/dev/null && [ "$(share "$shot" "$2")" -ge 60 ]
  }
  poll "$start_limit" shown "$@" ||
    fail "$1: the flag does not show its colour $2 ($(share "$shot" "$2" 2>/dev/null)% of it)"
  cp "$shot" "$build/xscreensaver-image-$1.png"
  say "$1: $(share "$shot" "$2")% of the flag's middle in its colour $2"
}

images="grabDesktopImages:	False
grabVideoFrames:	False
chooseRandomImages:	True
imageDirectory:	$work/home/pictures"
desktop="grabDesktopImages:	True
grabVideoFrames:	False
chooseRandomImages:	False
imageDirectory:	"

# --- a random file from the image folder ------------------------------------------
run_daemon "$images" --xscreensaver-image
flag_shows image-folder g
stop_daemon

# --- the grabbed desktop --------------------------------------------------------------
run_daemon "$desktop" --xscreensaver-image
flag_shows desktop r
stop_daemon

# --- --picture wins over XScreenSaver's image ------------------------------------------
run_daemon "$images" "--xscreensaver-image --picture $work/blue.png"
flag_shows picture-wins b
stop_daemon

# --- what the module is handed: the picture without the helper's border ----------------
# Headless on the same display the helper draws for a window of brisalto's
# own as large as the screen, fitting the 800 x 600 picture in with black
# bars; the copy brisalto hands the module (a file of its own with no name,
# read here through its descriptor) is the picture's part alone, and nothing
# is left in the runtime or temporary folder.
mkdir "$work/headless-tmp" "$work/run" && chmod 777 "$work/headless-tmp" "$work/run"
{ printf '%s\n' "$images"; } >"$work/home/.xscreensaver"
[ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver"
as_user env TMPDIR="$work/headless-tmp" XDG_RUNTIME_DIR="$work/run" "$program" --headless \
  --xscreensaver-image --frames 60 --size 64x48 --output "$work/headless-tmp/frames" >"$work/headless.log" 2>&1 &
headless_pid=$!
# The copy is made before it is written: read in between, it is empty or
# cut short, so only a copy as long as its own header says counts.
whole_ppm() {
  local magic width height max
  read -r magic width height max < <(head -n 3 "$1" | tr '\n' ' ')
  [ "$magic" = P6 ] && [ "$max" = 255 ] || return 1
  local header="P6
$width $height
255
"
  [ "$(stat -c %s "$1")" -eq $((${#header} + width * height * 3)) ]
}
copy_of() {
  local pid fd
  for pid in $(brisalto_pids); do
    for fd in /proc/"$pid"/fd/*; do
      case $(readlink "$fd") in
        /memfd:brisalto-image*) cp "$fd" "$work/copy.ppm" && whole_ppm "$work/copy.ppm" && return 0 ;;
      esac
    done
  done
  return 1
}
poll 100 copy_of || fail "no copy of the drawn picture held by brisalto: $(cat "$work/headless.log")"
read -r copy_size copy_dark < <(convert "$work/copy.ppm" -format '%wx%h %[fx:minima.g < 0.5 ? 1 : 0]\n' info:)
wait "$headless_pid" || fail "the headless run failed: $(cat "$work/headless.log")"
[ "$copy_size" = 1066x800 ] && [ "$copy_dark" = 0 ] ||
  fail "the copy handed to the module is $copy_size (dark pixels: $copy_dark), not the 1066x800 picture alone"
left=$(ls -A "$work/run" "$work/headless-tmp" | grep -v -e '^frames$' -e '^$' -e ':$')
[ -z "$left" ] || fail "the run left $left"
say "the module was handed the picture alone ($copy_size), and nothing was left"

# --- a helper past its time: the flag keeps its own -------------------------------------
# Asked to grab the desktop for the root window, which it waits to see
# raised, the helper never ends: brisalto ends it at its bound and waves its
# own flag on the root window.
{ printf '%s\n' "$desktop"; } >"$work/home/.xscreensaver"
[ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver"
root=$(DISPLAY=$display xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
as_user "$program" --window-id "$root" --xscreensaver-image >"$work/late.log" 2>&1 &
late_pid=$!
window=$root
own_flag() {
  DISPLAY=$display import -window "$root" "$work/own.png" 2>/dev/null &&
    [ "$(share "$work/own.png" purple)" -ge 20 ] && [ "$(share "$work/own.png" r)" -lt 5 ]
}
poll "$start_limit" own_flag ||
  fail "no flag of its own on the root window after the helper's bound: $(cat "$work/late.log")"
# It draws until stopped, as under the daemon; stopped, it ends by the signal.
kill -TERM "$late_pid"
status=0
wait "$late_pid" || status=$?
[ "$status" = 143 ] || fail "brisalto failed after the helper's bound ($status): $(cat "$work/late.log")"
grep -q "^brisalto: no picture from XScreenSaver's image settings, so the flag carries its own: .*xscreensaver-getimage' took longer than 2000 ms$" \
  "$work/late.log" || fail "no line about the helper's bound: $(cat "$work/late.log")"
cp "$work/own.png" "$build/xscreensaver-image-helper-late.png"
say "a helper past its bound: ended, and the flag its own ($(share "$work/own.png" purple)% purple)"

# Nothing from the helpers in the runs' logs but what the daemon says itself.
complaints=$(grep -hE '^brisalto: |Sanitizer|runtime error' "$work"/daemon-*.log)
[ -z "$complaints" ] || fail "brisalto complained: $complaints"
exit 0
