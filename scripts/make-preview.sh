#!/bin/sh
# Renders the README's picture and animated preview from headless frames.
# Usage: scripts/make-preview.sh [build dir]   (ImageMagick's convert needed)
set -eu
build=${1:-build/default}
here=$(cd "$(dirname "$0")/.." && pwd)
media="$here/docs/media"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The still: frame 700, when the sway has turned the cloth visibly.
"$build/bin/brisalto" --headless --fast --size 960x540 --frames 700 --output "$work/still.png"
convert "$work/still.png" -strip "$media/brisalto.png"

# Three seconds of motion at 15 frames a second: every other frame of 90.
"$build/bin/brisalto" --headless --fast --size 360x203 --frames 90 --output "$work/frames"
set -- "$work"/frames/frame-00[0-9][13579].png
convert -delay 7 -loop 0 "$@" +dither -colors 64 -layers Optimize "$media/preview.gif"
ls -l "$media/brisalto.png" "$media/preview.gif"
