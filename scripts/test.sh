#!/usr/bin/env bash
# Installs, builds and runs every test: a normal build, the browser build in
# chromium, firefox-esr and WebKitGTK, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the tests labelled
# tsan, and the fuzz harnesses (clang, ASan + UBSan) over their seed corpora; first,
# every C++ source must be as clang-format writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
run_ctest() {
  local dir=$1; shift
  # Window tests need a display; xvfb-run gives each run its own.
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$jobs" "$@"
}
echo "== clang-format"
scripts/format-check.sh
echo "== normal build"
scripts/build.sh build -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=ON
run_ctest build
echo "== browser"
# The wasm build of the same game in the three browser engines; its tests compare with
# the normal build's runner.
scripts/web.sh --build
scripts/web-test.sh
echo "== address and undefined-behaviour sanitizers"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTONEFALL_SANITIZE=address -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=OFF
run_ctest build-asan
echo "== thread sanitizer"
TONEFALL_TARGET=tsan-tests scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DTONEFALL_SANITIZE=thread -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=OFF
run_ctest build-tsan -L tsan
echo "== fuzz harnesses over their corpora, then a few seconds of new inputs"
CC=clang CXX=clang++ TONEFALL_TARGET=fuzz-targets scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONEFALL_SANITIZE=address -DTONEFALL_FUZZ=ON -DTONEFALL_TESTS=OFF -DTONEFALL_BENCH=OFF
fuzz_seconds=${TONEFALL_FUZZ_SECONDS:-5}
# Prints how many inputs the fuzzer ran, or all it said when it found something.
run_fuzzer() {
  local out
  if ! out=$(ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:intercept_tls_get_addr=0" "$@" 2>&1); then
    echo "$out"
    return 1
  fi
  echo "$out" | grep -E '^Done [0-9]+ runs' || true
}
for pair in player:songs decoder:songs script:script options:options; do
  name=${pair%%:*}
  corpus=fuzz/corpus/${pair##*:}
  # New inputs go to a scratch folder; the committed corpus stays as it is.
  fresh=build-fuzz/fuzz-new/$name
  mkdir -p "$fresh"
  echo "-- fuzz_$name"
  run_fuzzer build-fuzz/bin/fuzz_$name -runs=0 "$corpus"
  run_fuzzer build-fuzz/bin/fuzz_$name -max_total_time="$fuzz_seconds" -timeout=20 \
    -artifact_prefix="build-fuzz/fuzz-new/$name-" "$fresh" "$corpus"
done
