#!/bin/sh
# The module and the platform library it loads need no window system: no
# X11, Wayland, xkbcommon, GLX or EGL library among what they and every
# library they need load (the display backends are the engine's).
set -eu
status=0
for object in "$@"; do
  loaded=$(ldd "$object")
  for library in libX11 libxcb libwayland libxkbcommon libGLX libEGL; do
    if printf '%s\n' "$loaded" | grep -q "$library"; then
      echo "$object loads $library:"
      printf '%s\n' "$loaded" | grep "$library"
      status=1
    fi
  done
  echo "$(basename "$object"): $(readelf -d "$object" | grep -c NEEDED) libraries needed"
done
exit $status
