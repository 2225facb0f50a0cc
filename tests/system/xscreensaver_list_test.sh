#!/bin/bash
# The real XScreenSaver settings dialog and daemon with the list brisalto
# --add-to-xscreensaver leaves in a ~/.xscreensaver that the dialog wrote.
# While the dialog is open on that file the command refuses in one line and
# changes nothing, since the dialog would write its own copy of the list back
# at its next change (shown: a line put in place anyway is gone after a
# click); a dialog on another HOME does not stop it. Once the
# dialog is closed it adds the line, and a dialog opened afterwards keeps the
# line through a change of its own (a click on "+" beside "Cycle After").
# Then the daemon, selecting the list's last entry by its number, runs this
# brisalto on its window. Runs as an unprivileged user on a private Xvfb (as
# root, as the user the daemon test uses); the dialog's last screen is kept
# as xscreensaver-list-dialog.png in the build folder.
# Usage: xscreensaver_list_test.sh <brisalto program> <build dir> <settings file>
# Exit codes: 0 pass, 1 fail, 77 skipped (a tool is missing).
set -u

program=$1
build=$2
settings=$3
name=xscreensaver-list-test
user=${BRISALTO_TEST_USER:-brisalto-test}
daemon_pid=
dialog_pid=
. "$(dirname "$0")/system-lib.sh"

cleanup() {
  [ -n "$dialog_pid" ] && kill_tree "$dialog_pid"
  [ -n "$daemon_pid" ] && as_user xscreensaver-command -exit >/dev/null 2>&1
  [ -n "$daemon_pid" ] && { poll 50 ended "$daemon_pid" || kill -9 "$daemon_pid" 2>/dev/null; }
  [ -n "$display" ] && for pid in $(brisalto_pids); do kill -9 "$pid" 2>/dev/null; done
  stop_xvfb
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

need_tools Xvfb xscreensaver xscreensaver-command xscreensaver-settings xdotool import pgrep

make_work brisalto-list-test
logs=("$work/add.log" "$work/dialog.log" "$work/daemon.log")
# Nothing that would fade, lock or blank on its own while the test runs.
{ cat "$settings"; printf 'fade: False\nunfade: False\nsplash: False\nlock: False\n'; } \
  >"$work/home/.xscreensaver"
mkdir "$work/other"
cp "$settings" "$work/other/.xscreensaver"
[ "$(id -u)" = 0 ] && chown -R "$user:" "$work/home/.xscreensaver" "$work/other"
if ! as_user test -x "$program"; then
  say "$run_as cannot reach $program; installing a copy under $work/prefix"
  install_prefix
fi
entries=$(grep -c '\\n\\$' "$work/home/.xscreensaver")
add() { as_user env HOME="$1" "$program" --add-to-xscreensaver >"$work/add.log" 2>&1; }
listed() { grep -cF "$program" "$work/home/.xscreensaver"; }

start_xvfb 1280x1024x24
as_user xscreensaver -no-splash -verbose >"$work/daemon.log" 2>&1 &
daemon_pid=$!
poll 150 as_user xscreensaver-command -version >/dev/null 2>&1 || fail "the daemon did not come up"

# The dialog, and its main window once it is shown (it has read the file by then).
open_dialog() {
  : >"$work/dialog.log"
  as_user xscreensaver-settings --debug >"$work/dialog.log" 2>&1 &
  dialog_pid=$!
  dialog_window() {
    window=$(DISPLAY=$display xdotool search --onlyvisible --classname xscreensaver-settings \
      2>/dev/null | head -n 1)
    [ -n "$window" ]
  }
  poll 200 dialog_window || fail "the settings dialog showed no window"
}
# Closed: the dialog ended, and with it every process it had started on our
# display (a preview, or a child forked to start one that has not yet run
# it, which still bears the dialog's name).
dialog_all_gone() {
  local pid
  for pid in $(pgrep -u "$run_as" -f 'xscreensaver-settings|brisalto.*--window-id'); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxE "DISPLAY=$display(\.0)?" &&
      return 1
  done
  return 0
}
close_dialog() {
  kill_tree "$dialog_pid"
  poll 50 ended "$dialog_pid" || fail "the settings dialog did not end"
  poll 100 dialog_all_gone ||
    fail "the settings dialog's processes outlived it"
  dialog_pid=
}
# "+" beside "Cycle After": a change the dialog writes the whole file for.
# The window is shown before the toolkit takes clicks in it: the click is
# made again until the dialog says it wrote the file.
change_in_dialog() {
  wrote() { grep -q "wrote $work/home/.xscreensaver" "$work/dialog.log"; }
  click_and_see() {
    DISPLAY=$display xdotool mousemove --window "$window" 269 630 click 1 ||
      fail "cannot click in the dialog"
    poll 10 wrote
  }
  poll 300 click_and_see ||
    fail "the clicks on \"+\" beside \"Cycle After\" made the dialog write nothing"
  DISPLAY=$display import -window root "$build/xscreensaver-list-dialog.png" 2>/dev/null
}

# --- the dialog open: nothing changes, one line says why ---------------------------
open_dialog
cp -p "$work/home/.xscreensaver" "$work/before"
if add "$work/home"; then
  fail "added with the dialog open, which would drop the line at its next change"
fi
[ "$(wc -l <"$work/add.log")" = 1 ] && grep -q '^brisalto: .*xscreensaver-settings is open' "$work/add.log" ||
  fail "not one line naming the open dialog: $(cat "$work/add.log")"
cmp -s "$work/before" "$work/home/.xscreensaver" || fail "the file changed with the dialog open"
for left in "$work/home"/.xscreensaver?*; do
  [ -e "$left" ] && fail "left beside the file: $left"
done
say "with the dialog open: $(cat "$work/add.log")"
add "$work/other" || fail "a dialog on another HOME stopped the command: $(cat "$work/add.log")"

# What the refusal spares: the line put in place anyway while the dialog is
# open (renamed over the file, as the command does) is gone at its next change.
cp "$work/other/.xscreensaver" "$work/home/.xscreensaver.new"
[ "$(id -u)" = 0 ] && chown "$user:" "$work/home/.xscreensaver.new"
mv "$work/home/.xscreensaver.new" "$work/home/.xscreensaver"
[ "$(listed)" = 1 ] || fail "the line was not put in place"
change_in_dialog
[ "$(listed)" = 0 ] || fail "the dialog kept a line added while it was open: the refusal is not needed"
say "a line put in place while the dialog was open was gone at its next change"

# --- the dialog closed: the line is added, and a new dialog keeps it ---------------
close_dialog
add "$work/home" || fail "$(cat "$work/add.log")"
[ "$(grep -c '\\n\\$' "$work/home/.xscreensaver")" = $((entries + 1)) ] ||
  fail "not one entry more: $(diff "$work/home/.xscreensaver.bak" "$work/home/.xscreensaver")"
[ "$(listed)" = 1 ] || fail "$program is not on the list once"
open_dialog
change_in_dialog
[ "$(listed)" = 1 ] || fail "the dialog's change dropped $program from the list"
[ "$(grep -c '\\n\\$' "$work/home/.xscreensaver")" = $((entries + 1)) ] ||
  fail "the dialog's change did not keep $((entries + 1)) entries"
close_dialog
say "added once the dialog was closed, and kept through a change in a new dialog"

# --- the daemon runs it by its place on the list -------------------------------
as_user xscreensaver-command -select $((entries + 1)) >/dev/null 2>&1 || fail "select failed"
poll 150 brisalto_running || fail "selecting entry $((entries + 1)) did not start brisalto"
pid=$(brisalto_pids | head -n 1)
command=$(tr '\0' ' ' <"/proc/${pid:-none}/cmdline" 2>/dev/null)
[ "$command" = "$program --root " ] || fail "the daemon ran '$command', not '$program --root'"
say "entry $((entries + 1)) of the list runs '$command'"
exit 0
