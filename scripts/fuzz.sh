#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds, e.g. scripts/fuzz.sh decode_fuzz 3600.
# Builds the targets into build-fuzz/ (clang-16, libc++, ASan and UBSan) first, unless
# TARNWICK_FUZZ_BUILT=1 says that the caller has; the corpus grows in build-fuzz/corpus/TARGET
# from run to run, starting from the target's seeds. Further arguments go to libFuzzer
# (they come after the defaults, so -timeout=5 overrides the 1 s below). A crash, leak or
# timeout leaves its input in build-fuzz/artifacts/ and ends with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer flags...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

if [ "${TARNWICK_FUZZ_BUILT:-}" != 1 ]; then
  CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_LIBFUZZER=ON >/dev/null
  cmake --build build-fuzz >/dev/null
fi
binary=build-fuzz/fuzz/$target
if [ ! -x "$binary" ]; then
  echo "no libFuzzer target $target; there are: $(cd build-fuzz/fuzz && ls ./*_fuzz | tr '\n' ' ')" >&2
  exit 2
fi
corpus=build-fuzz/corpus/$target
mkdir -p "$corpus" build-fuzz/artifacts
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$binary" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -dict=fuzz/kdbx.dict \
  -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" "$@" \
  "$corpus" "build-fuzz/fuzz/seeds/${target%_fuzz}"
