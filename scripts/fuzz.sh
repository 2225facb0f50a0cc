#!/bin/sh
# Builds the fuzz preset (clang, ASan + UBSan, libFuzzer) and runs the picture
# fuzzer from the seeds for FUZZ_SECONDS (default 60). Exits nonzero when it
# finds a crash, a leak, a timeout or a sanitizer report; the input that did
# it is left in build/fuzz/ as crash-*, leak-* or timeout-*.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${FUZZ_SECONDS:-60}
corpus=fuzz-corpus/picture
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target picture_fuzzer
mkdir -p "$corpus"
# The loader's one-line messages go to standard error for nearly every input;
# -close_fd_mask=2 silences them and keeps libFuzzer's and the sanitizers' own
# reports.
build/fuzz/fuzz/picture_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=2 -print_final_stats=1 -artifact_prefix=build/fuzz/ "$corpus" fuzz/seeds
