#!/bin/sh
# The module exports its two classes (members, vtables, type information)
# and nothing else: every defined dynamic symbol names one of them. It also
# registers no static destructor, which would run after it is unloaded.
set -eu
module=$1
symbols=$(nm -D --defined-only "$module" | awk '{ print $NF }')
for wanted in _ZTV12BrisaltoView _ZTI12BrisaltoView _ZTV18BrisaltoOpenGLView _ZTI18BrisaltoOpenGLView; do
  printf '%s\n' "$symbols" | grep -qx "$wanted" || { echo "missing export: $wanted"; exit 1; }
done
others=$(printf '%s\n' "$symbols" | grep -Ev '(12BrisaltoView|18BrisaltoOpenGLView)' || true)
if [ -n "$others" ]; then
  echo "exported beyond the two classes:"
  printf '%s\n' "$others"
  exit 1
fi
if nm -D --undefined-only "$module" | grep -q __cxa_atexit; then
  echo "the module registers static destructors (__cxa_atexit)"
  exit 1
fi
echo "$(printf '%s\n' "$symbols" | wc -l) symbols, all of the two classes"
