#!/usr/bin/env bash
# Installs, builds and runs every test: a normal build, the browser build in
# chromium, firefox-esr and WebKitGTK, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, a ThreadSanitizer build of the tests labelled tsan, and the fuzz harnesses
# (clang, ASan + UBSan) over their seed corpora; first, every C++ and JavaScript
# source must be as clang-format writes it, and the scripts' own tests pass.
# Everything is built before the first test runs (the wasm libraries beside the
# native builds).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# Each stage's line says when it started and how long the run has taken so far.
stage() { echo "== $* ($(date +%T), $SECONDS s so far)"; }
# Most tests wait on a JVM, an X server or a sound server more than they compute,
# so more of them run at once than there are cores.
if [ "$jobs" -le 4 ]; then ctest_jobs=$((jobs * 2)); else ctest_jobs=$((jobs + 4)); fi
run_ctest() {
  local dir=$1; shift
  # The longest tests start first: a build folder without timings of its own (a
  # fresh clone) takes the committed ones.
  local costs=$dir/Testing/Temporary/CTestCostData.txt
  if [ ! -s "$costs" ]; then mkdir -p "${costs%/*}" && cp tests/ctest-costs.txt "$costs"; fi
  # Window tests need a display; xvfb-run gives each run its own.
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$ctest_jobs" "$@"
}
stage "clang-format"
scripts/format-check.sh
stage "scripts"
tests/scripts/deb_src_test.sh
# The wasm libraries build beside the native builds: their configure scripts run
# on one core each, and they link nothing of ours.
stage "the wasm libraries, in the background (log: build-web/web-deps.log)"
mkdir -p build-web
scripts/web-deps.sh >build-web/web-deps.log 2>&1 &
web_deps=$!
# Every build before any test: the tests then run on a machine that builds nothing.
stage "normal build"
scripts/build.sh build -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=ON
stage "address and undefined-behaviour sanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTONEFALL_SANITIZE=address -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=OFF
stage "thread sanitizer build"
TONEFALL_TARGET=tsan-tests scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DTONEFALL_SANITIZE=thread -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=OFF
stage "fuzz harness build"
CC=clang CXX=clang++ TONEFALL_TARGET=fuzz-targets scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONEFALL_SANITIZE=address -DTONEFALL_FUZZ=ON -DTONEFALL_TESTS=OFF -DTONEFALL_BENCH=OFF
stage "browser build"
web_deps_status=0
wait "$web_deps" || web_deps_status=$?
cat build-web/web-deps.log
if [ $web_deps_status -ne 0 ]; then exit $web_deps_status; fi
scripts/web.sh --build

stage "normal tests"
run_ctest build
stage "browser"
# The wasm build of the same game in the three browser engines; its tests compare with
# the normal build's runner.
scripts/web-test.sh
stage "address and undefined-behaviour sanitizers"
run_ctest build-asan
stage "thread sanitizer"
run_ctest build-tsan -L tsan
stage "fuzz harnesses over their corpora, then a few seconds of new inputs"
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
for pair in player:songs decoder:songs script:script options:options package:package; do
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
stage "all passed"
