#!/usr/bin/env bash
# Installs, builds and runs every test: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and a ThreadSanitizer build of the tests labelled tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
run_ctest() {
  local dir=$1; shift
  # Window tests need a display; xvfb-run gives each run its own.
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$jobs" "$@"
}
echo "== normal build"
scripts/build.sh build -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=ON
run_ctest build
echo "== address and undefined-behaviour sanitizers"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTONEFALL_SANITIZE=address -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=OFF
run_ctest build-asan
echo "== thread sanitizer"
TONEFALL_TARGET=tsan-tests scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DTONEFALL_SANITIZE=thread -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=OFF
run_ctest build-tsan -L tsan
