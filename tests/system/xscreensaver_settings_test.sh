#!/bin/bash
# What a new user sees: brisalto installed in a private prefix, listed on the
# programs list of an unprivileged user's ~/.xscreensaver, with the real
# daemon and the real xscreensaver-settings on a private Xvfb. The dialog
# opens on Brisalto and its preview pane must show the waving flag (its
# colours, and a change between two grabs); its settings file must raise no
# warning in the dialog's --debug log. Then the daemon selects it, cycles it
# and deactivates it, and its log must show no abnormal exit for brisalto.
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
  pgrep unshare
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

# Two entries, so that cycling goes from one brisalto to another; the
# options spelled as the settings file spells them, as the dialog writes them.
{ quiet_settings; cat <<CONF; } >"$work/home/.xscreensaver"
programs:	GL: "Brisalto" $program --root \\n\\
		GL: "Brisalto frame rate" $program --root --fps \\n
CONF
[ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver"

start_xvfb 1280x1024x24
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
sleep 1
poll 50 flag_in_pane || fail "the flag left the preview pane"
changed=$(compare -metric AE "$work/first.png" "$work/pane.png" null: 2>&1)
pixels=$(identify -format '%[fx:w*h]' "$work/pane.png")
awk -v c="${changed%% *}" -v n="$pixels" 'BEGIN { exit !(c > n / 100) }' ||
  fail "the preview did not move: $changed of $pixels pixels changed in a second"
cp "$work/pane.png" "$build/xscreensaver-settings-preview.png"
DISPLAY=$display import -window root "$build/xscreensaver-settings-dialog.png" 2>/dev/null
say "flag in the preview pane: purple $purple%, amber $amber%, teal $teal%;" \
  "$changed of $pixels pixels changed in a second"

grep -q "reading $config_dir/brisalto.xml" "$work/settings.log" ||
  fail "the dialog did not read brisalto.xml"
warnings=$(grep -i 'warning' "$work/settings.log")
[ -z "$warnings" ] || fail "the dialog warned: $warnings"
kill_tree "$settings_pid"
settings_pid=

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

# The daemon logs how each display mode ended; three were stopped by cycling
# or selecting, and each must have ended by the signal it was sent.
abnormal=$(grep -E 'brisalto\) (exited abnormally|crashed)|brisalto.*(Sanitizer|runtime error)' \
  "$work/daemon.log")
[ -z "$abnormal" ] || fail "the daemon saw brisalto end abnormally: $abnormal"
stopped=$(grep -cE 'brisalto\) exited normally with SIG(TERM|INT)' "$work/daemon.log")
[ "$stopped" -ge 3 ] || fail "only $stopped brisalto ended by their signal"
say "select, cycle and deactivate: $stopped brisalto ended by their signal, none abnormally"
exit 0
