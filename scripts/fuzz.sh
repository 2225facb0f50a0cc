#!/bin/sh
# Builds the fuzz preset (clang, ASan + UBSan, libFuzzer) and runs a fuzz
# target from its seeds for FUZZ_SECONDS (default 60). Exits nonzero when it
# finds a crash, a leak, a timeout or a sanitizer report; the input that did
# it is left in the build directory as crash-*, leak-* or timeout-*.
# Environment: FUZZ_TARGET picture (default: decode, scale and upload a
# picture file), options (the engine's command line), bundle (a bundle's
# description), or all (each in turn: FUZZ_SECONDS=10 FUZZ_TARGET=all is a
# short smoke run for CI); FUZZ_BUILD (default build/fuzz); FUZZ_JOBS
# (parallel fuzzing processes, default 1).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${FUZZ_SECONDS:-60}
target=${FUZZ_TARGET:-picture}
build=${FUZZ_BUILD:-build/fuzz}
jobs=${FUZZ_JOBS:-1}
# Mesa keeps thread-local state the leak checker cannot follow otherwise.
export ASAN_OPTIONS=${ASAN_OPTIONS:-intercept_tls_get_addr=0:detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/lsan.supp:print_suppressions=0}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target picture_fuzzer options_fuzzer bundle_fuzzer

# run <fuzzer> <corpus> [seed dirs]: the fuzzer's messages to standard error
# for nearly every input are silenced by -close_fd_mask=2, which keeps
# libFuzzer's and the sanitizers' own reports.
run() {
  fuzzer=$1 corpus=$2
  shift 2
  mkdir -p "$corpus"
  set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 \
    -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$@"
  if [ "$jobs" -gt 1 ]; then
    set -- -jobs="$jobs" -workers="$jobs" "$@"
  fi
  "$fuzzer" "$@"
}

case $target in
  picture) run "$build/fuzz/picture_fuzzer" fuzz-corpus/picture fuzz/seeds ;;
  options) run "$build/fuzz/options_fuzzer" fuzz-corpus/options ;;
  bundle) run "$build/fuzz/bundle_fuzzer" fuzz-corpus/bundle fuzz/bundle-seeds ;;
  all)
    for one in picture options bundle; do
      FUZZ_TARGET=$one "$0"
    done
    ;;
  *)
    echo "fuzz: FUZZ_TARGET is picture, options, bundle or all, not $target" >&2
    exit 2
    ;;
esac
