#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test under a private X server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
# The tests start their own programs on this display; tests that need no display unset it.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build --output-on-failure -j "$(nproc)"
