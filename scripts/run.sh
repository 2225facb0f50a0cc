#!/bin/sh
# `make run`: the saver in a window when there is a display, else 90 frames
# rendered headless into out/. Usage: sh scripts/run.sh <build dir>
set -u
bin="${1:-build/default}/bin/brisalto"
if [ -n "${DISPLAY:-}" ]; then
  "$bin" && exit 0
  echo "run: no window on $DISPLAY; rendering headless instead" >&2
fi
"$bin" --headless --output out || exit $?
echo "run: the frames are in $(pwd)/out/ (frame-0001.png to frame-0090.png)"
