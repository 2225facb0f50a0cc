#!/bin/bash
# What a new user sees: brisalto installed in a private prefix, listed on the
# programs list of an unprivileged user's ~/.xscreensaver, with the real
# daemon and the real xscreensaver-settings on a private Xvfb. The dialog
# opens on Brisalto and its preview pane must show the waving flag (its
# colours, and a change between two grabs); its settings file must raise no
# warning in the dialog's --debug log. Then the daemon selects it, cycles it
# and deactivates it, and its log must show no abnormal exit for brisalto.
#
# On a 1280 x 800 screen the dialog must fit with Brisalto selected; ticking
# "Picture from XScreenSaver's image settings" in Brisalto's settings and
# saving must give the preview the picture of the user's image folder
# (screenshots of both, and of the Advanced tab where those settings live,
# are kept in the build folder).
#
# The dialog reads settings files only from /usr/share/xscreensaver/config:
# it runs in a mount namespace of its own where the prefix's file is bound
# there (as root directly, else inside a user namespace that maps the user
# back to itself, since the dialog will not start a preview as root).
# Usage: xscreensaver_settings_test.sh <build dir>
# Exit codes: 0 pass, 1 fail, 77 skipped (a tool is missing).
set -u

build=$1
name=xscreensaver-settings-test
user=${BRISALTO_TEST_USER:-brisalto-test}
config_dir=/usr/share/xscreensaver/config
daemon_pid=
settings_pid=
. "$(dirname "$0")/system-lib.sh"

cleanup() {
  [ -n "$settings_pid" ] && kill_tree "$settings_pid"
  [ -n "$daemon_pid" ] && as_user xscreensaver-command -exit >/dev/null 2>&1
  if [ -n "$daemon_pid" ] && ! poll 30 ended "$daemon_pid"; then kill_tree "$daemon_pid" KILL; fi
  [ -n "$display" ] && for pid in $(brisalto_pids); do kill -9 "$pid" 2>/dev/null; done
  stop_xvfb
  if [ -n "$work" ]; then
    cp "$work/daemon.log" "$build/xscreensaver-settings-test-daemon.log" 2>/dev/null
    cp "$work/settings.log" "$build/xscreensaver-settings-test-dialog.log" 2>/dev/null
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

need_tools Xvfb xscreensaver xscreensaver-settings xscreensaver-command import convert compare \
  pgrep unshare xwininfo xdotool
[ -d "$config_dir" ] || skip "$config_dir is missing (xscreensaver-data)"

# How the dialog gets a mount namespace of its own: as root directly, or
# inside a user namespace for an ordinary user.
if [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then
  way=root
elif [ "$(id -u)" != 0 ] && unshare --user --map-root-user --mount true 2>/dev/null; then
  way=user
else
  skip "no mount namespace here, so the dialog cannot read our settings file"
fi

make_work brisalto-settings-test
logs=("$work/settings.log" "$work/daemon.log")
install_prefix
xml=$work/prefix/share/xscreensaver/config/brisalto.xml
[ -f "$xml" ] || fail "the install has no $xml"

# The system's settings files and ours, to bind over the system's folder.
mkdir "$work/config"
cp "$config_dir"/*.xml "$work/config/" && cp "$xml" "$work/config/" ||
  fail "cannot copy the settings files"
chmod -R a+rX "$work/config"

# XScreenSaver's image settings: random images from a folder holding one
# green picture (large enough for the helper, which passes over pictures
# under 500 x 500).
mkdir "$work/home/pictures"
convert -size 800x600 xc:'#10c020' "$work/home/pictures/green.jpg" || fail "cannot make a picture"

# Two entries, so that cycling goes from one brisalto to another; the
# options spelled as the settings file spells them, as the dialog writes them.
{ quiet_settings; cat <<CONF; } >"$work/home/.xscreensaver"
chooseRandomImages:	True
imageDirectory:	$work/home/pictures
programs:	GL: "Brisalto" $program --root \\n\\
		GL: "Brisalto frame rate" $program --root --fps \\n
CONF
[ "$(id -u)" = 0 ] && chown -R "$user:" "$work/home/.xscreensaver" "$work/home/pictures"
cp "$work/home/.xscreensaver" "$work/xscreensaver.before-dialog"

# A laptop's screen: the dialog must fit it with Brisalto selected.
start_xvfb 1280x800x24
as_user xscreensaver -no-splash -verbose >"$work/daemon.log" 2>&1 &
daemon_pid=$!
poll 150 as_user xscreensaver-command -version >/dev/null 2>&1 || fail "the daemon did not come up"

# --- the dialog, with our settings file where it looks ---------------------------
bind_and_run='mount --bind "$1" "$2" && shift 2 && exec "$@"'
settings=(env HOME="$work/home" XDG_CACHE_HOME="$user_cache" DISPLAY="$display"
  xscreensaver-settings --debug)
if [ "$way" = root ]; then
  unshare --mount -- sh -c "$bind_and_run" _ "$work/config" "$config_dir" \
    runuser -u "$user" -- "${settings[@]}" >"$work/settings.log" 2>&1 &
else
  unshare --user --map-root-user --mount -- sh -c "$bind_and_run" _ "$work/config" "$config_dir" \
    unshare --user --map-user="$(id -u)" --map-group="$(id -g)" -- "${settings[@]}" \
    >"$work/settings.log" 2>&1 &
fi
settings_pid=$!

# The preview: a brisalto the dialog started with --window-id.
preview_pid() {
  local pid
  for pid in $(brisalto_pids); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- '--window-id' && echo "$pid" && return 0
  done
  return 1
}
poll 200 preview_pid >/dev/null || fail "the dialog started no preview"
pid=$(preview_pid)
window=$(tr '\0' '\n' <"/proc/$pid/cmdline" | sed -n '/^--*window-id$/{n;p;q}')
[ -n "$window" ] || fail "no window id in the preview's command line"
say "preview: brisalto $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline")"

# The flag's own colours over the cloth's shading: the purple field, the
# amber sun and the teal band each lead their channels in their own order.
# Prints the share of the pane each one covers, in percent.
flag_colours() {
  convert "$1" -depth 8 txt:- | awk -F'[(),]' 'NR > 1 {
      r = $3; g = $4; b = $5; n++
      if (b > r && r > g && b >= 40) purple++
      else if (r > g && g > b && r >= 80 && b * 3 < r) amber++
      else if (g > b && b > r && g >= 60) teal++
    }
    END { printf "%.1f %.1f %.1f\n", 100 * purple / n, 100 * amber / n, 100 * teal / n }'
}
flag_in_pane() {
  drawn "$window" "$work/pane.png" || return 1
  read -r purple amber teal < <(flag_colours "$work/pane.png")
  awk -v p="$purple" -v a="$amber" 'BEGIN { exit !(p >= 10 && a >= 1) }'
}
poll "$start_limit" flag_in_pane ||
  fail "no flag in the preview pane $window (purple ${purple:-?}%, amber ${amber:-?}%)"
cp "$work/pane.png" "$work/first.png"
pixels=$(identify -format '%[fx:w*h]' "$work/pane.png")
# The cloth waves: a later grab of the pane, still the flag, differs from the
# first in more than a hundredth of its pixels.
moved() {
  flag_in_pane || return 1
  changed=$(compare -metric AE "$work/first.png" "$work/pane.png" null: 2>&1)
  awk -v c="${changed%% *}" -v n="$pixels" 'BEGIN { exit !(c > n / 100) }'
}
poll 300 moved || fail "the preview did not move: ${changed:-?} of $pixels pixels changed"
cp "$work/pane.png" "$build/xscreensaver-settings-preview.png"
DISPLAY=$display import -window root "$build/xscreensaver-settings-dialog.png" 2>/dev/null
say "flag in the preview pane: purple $purple%, amber $amber%, teal $teal%;" \
  "$changed of $pixels pixels changed since the first grab"

# --- the dialog fits the screen ------------------------------------------------------
# Its main window (the largest of its top-level windows) lies within the
# 1280 x 800 screen, narrower than it: a dialog whose contents want more is
# cut to the screen's width by the toolkit, exactly 1280 wide, and its Close
# button lies beyond the edge (as with the settings file's old, long
# description).
toplevels() { DISPLAY=$display xwininfo -root -tree | grep -E '^     0x[0-9a-f]+ "XScreenSaver: Brisalto Settings"'; }
read -r main_id w h x y < <(toplevels |
  sed -E 's/^ *(0x[0-9a-f]+) .* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) +\+.*/\1 \2 \3 \4 \5/' |
  sort -k2,2nr | head -n 1)
[ -n "${main_id:-}" ] || fail "no dialog window named for Brisalto"
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -lt 1280 ] && [ $((y + h)) -lt 800 ] ||
  fail "the dialog (${w}x$h+$x+$y) does not fit the 1280x800 screen"
say "the dialog fits the screen: ${w}x$h+$x+$y"

# --- XScreenSaver's image settings for Brisalto ----------------------------------------
# Its settings window (from the button below the preview pane) has the box
# that passes --xscreensaver-image; ticked and saved, the dialog writes the
# command line and starts the preview with it, which then waves the green
# picture of the image folder.
read -r px py pw ph < <(DISPLAY=$display xwininfo -id "$window" |
  awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
       /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
DISPLAY=$display xdotool mousemove $((px + pw * 707 / 1000)) $((py + ph + 112)) click 1
settings_window() {
  toplevels | grep -v "^     $main_id " | grep -vE ' 1x1\+' | sed -E 's/^ *(0x[0-9a-f]+) .*/\1/' | head -n 1
}
poll 50 settings_window >/dev/null || fail "no settings window for Brisalto"
sw=$(settings_window)
# No window manager places it: it is put where the screen shows it whole.
DISPLAY=$display xdotool windowmove "$sw" 100 100
at_100() {
  DISPLAY=$display xwininfo -id "$sw" |
    awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {exit !(x == 100 && y == 100)}'
}
poll 50 at_100 || fail "the settings window did not move to 100,100"
read -r sww swh < <(DISPLAY=$display xwininfo -id "$sw" | awk '/Width:/ {w = $NF} /Height:/ {h = $NF} END {print w, h}')
DISPLAY=$display import -window "$sw" "$build/xscreensaver-settings-brisalto.png" 2>/dev/null
# The box, then OK once the box shows the tick (the window's picture changed).
DISPLAY=$display xdotool mousemove 138 260 click 1
ticked() {
  DISPLAY=$display import -window "$sw" "$work/ticked.png" 2>/dev/null &&
    ! cmp -s <(convert "$build/xscreensaver-settings-brisalto.png" rgb:-) <(convert "$work/ticked.png" rgb:-)
}
poll 50 ticked || fail "the click on the image settings box changed nothing"
DISPLAY=$display xdotool mousemove $((100 + sww - 58)) $((100 + swh - 20)) click 1
# The dialog continues a long command line on the next line.
saved_command() {
  sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$work/home/.xscreensaver" | grep -q 'brisalto[[:space:]]*--root[[:space:]]*--xscreensaver-image'
}
poll 50 saved_command || fail "the dialog did not save Brisalto's command with --xscreensaver-image"
image_preview() {
  local pid
  for pid in $(brisalto_pids); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- '--xscreensaver-image' && echo "$pid" && return 0
  done
  return 1
}
poll 100 image_preview >/dev/null || fail "the dialog started no preview with --xscreensaver-image"
pid=$(image_preview)
window=$(tr '\0' '\n' <"/proc/$pid/cmdline" | sed -n '/^--*window-id$/{n;p;q}')
green_share() {
  convert "$1" -gravity center -crop 50%x50%+0+0 +repage -depth 8 txt:- | awk -F'[(),]' '
    NR > 1 { n++; if ($4 > 2 * $3 && $4 > 2 * $5 && $4 >= 60) g++ } END { printf "%d\n", n ? 100 * g / n : 0 }'
}
green_in_pane() {
  DISPLAY=$display import -window "$window" "$work/image-pane.png" 2>/dev/null &&
    [ "$(green_share "$work/image-pane.png")" -ge 60 ]
}
poll "$start_limit" green_in_pane ||
  fail "the preview $window does not carry the image folder's picture ($(green_share "$work/image-pane.png")% green)"
cp "$work/image-pane.png" "$build/xscreensaver-settings-image-preview.png"
say "image settings: saved, and the preview carries the folder's picture ($(green_share "$work/image-pane.png")% green)"
# Where XScreenSaver keeps the image settings themselves: the Advanced tab.
DISPLAY=$display import -window root "$work/before-advanced.png" 2>/dev/null
DISPLAY=$display xdotool mousemove 180 48 click 1
advanced_shown() {
  DISPLAY=$display import -window root "$build/xscreensaver-settings-advanced.png" 2>/dev/null &&
    ! cmp -s <(convert "$work/before-advanced.png" rgb:-) <(convert "$build/xscreensaver-settings-advanced.png" rgb:-)
}
poll 50 advanced_shown || say "the Advanced tab's screenshot may show the tab before it"

grep -q "reading $config_dir/brisalto.xml" "$work/settings.log" ||
  fail "the dialog did not read brisalto.xml"
warnings=$(grep -i 'warning' "$work/settings.log")
[ -z "$warnings" ] || fail "the dialog warned: $warnings"
kill_tree "$settings_pid"
settings_pid=
# The daemon's part runs on the list as it was (the dialog wrote its own).
cp "$work/xscreensaver.before-dialog" "$work/home/.xscreensaver"

# --- the daemon: select, cycle, select the other, cycle, deactivate --------------
# Each step must leave a new brisalto drawing on the daemon's window.
daemon_brisalto() { brisalto_pids | head -n 1; }
last=
step() {
  as_user xscreensaver-command "$@" >>"$work/command.log" 2>&1 || fail "xscreensaver-command $* failed"
  new_brisalto() {
    local now
    now=$(daemon_brisalto)
    [ -n "$now" ] && [ "$now" != "$last" ]
  }
  poll 100 new_brisalto || fail "no new brisalto after $*"
  last=$(daemon_brisalto)
}
poll 50 ended "$pid" || fail "the preview ($pid) outlived the dialog"
for command in "-select 1" "-cycle" "-select 2" "-cycle"; do
  step $command
done
as_user xscreensaver-command -deactivate >>"$work/command.log" 2>&1 || fail "deactivate failed"
poll 100 ended "$last" || fail "brisalto ($last) still running after deactivating"

# The daemon writes each line once it has reaped that brisalto.
three_stopped() {
  stopped=$(grep -cE 'brisalto\) exited normally with SIG(TERM|INT)' "$work/daemon.log")
  [ "$stopped" -ge 3 ]
}
poll 100 three_stopped ||
  fail "only $stopped brisalto ended by their signal: $(grep -E 'brisalto\)' "$work/daemon.log")"
# The daemon logs how each display mode ended; three were stopped by cycling
# or selecting, and each must have ended by the signal it was sent.
abnormal=$(grep -E 'brisalto\) (exited abnormally|crashed)|brisalto.*(Sanitizer|runtime error)' \
  "$work/daemon.log")
[ -z "$abnormal" ] || fail "the daemon saw brisalto end abnormally: $abnormal"
say "select, cycle and deactivate: $stopped brisalto ended by their signal, none abnormally"
exit 0
