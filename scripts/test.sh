#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test under a private X server; then
# runs the unit tests and fuzz targets again in a build with AddressSanitizer and UBSan; then runs
# each libFuzzer target for a minute, all side by side.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
# The tests start their own programs on this display; tests that need no display unset it.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_BENCH=OFF \
  -DTARNWICK_FUZZ_ROUNDS=5000 >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -E '^e2e\.'

CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_LIBFUZZER=ON >/dev/null
cmake --build build-fuzz
# The timeout is looser than a long run's 1 s: the targets share the machine with each other.
mkdir -p build-fuzz/logs
targets=$(cd build-fuzz/fuzz && ls ./*_fuzz | sed 's|^\./||')
if ! printf '%s\n' $targets | TARNWICK_FUZZ_BUILT=1 xargs -P "$jobs" -I{} \
    sh -c 'scripts/fuzz.sh {} 60 -timeout=10 > build-fuzz/logs/{}.log 2>&1 || { echo "{} failed:"; tail -40 build-fuzz/logs/{}.log; exit 1; }'; then
  exit 1
fi
for t in $targets; do
  echo "$t: $(grep -E '^#[0-9]+.*DONE' "build-fuzz/logs/$t.log" | tail -1)"
done
echo "All tests passed."
