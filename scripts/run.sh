#!/bin/sh
# `make run`: the saver in a window when there is a display (X11 or
# Wayland: the program chooses as it does unasked), else 90 frames rendered
# headless into out/. A window that cannot open falls back to headless; one
# ended by a signal (Ctrl-C) ends the run. Usage: sh scripts/run.sh <build dir>
set -u
bin="${1:-build/default}/bin/brisalto"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${WAYLAND_SOCKET:-}" ] ||
  [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/wayland-0" ]; then
  "$bin"
  code=$?
  [ "$code" -eq 0 ] || [ "$code" -gt 128 ] && exit "$code"
  echo "run: no window on the display; rendering headless instead" >&2
fi
"$bin" --headless --output out || exit $?
echo "run: the frames are in $(pwd)/out/ (frame-0001.png to frame-0090.png)"
