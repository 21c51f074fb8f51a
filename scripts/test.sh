#!/usr/bin/env bash
# Installs, builds and runs every test: a normal build (gcc), the browser build in
# chromium, firefox-esr and WebKitGTK, an AddressSanitizer + UndefinedBehaviorSanitizer
# build and a ThreadSanitizer build of the tests labelled tsan (both clang, which
# compiles the sanitized tests in two thirds of gcc's time), and the fuzz harnesses
# (clang, ASan + UBSan) over their seed corpora; first, every C++ and JavaScript
# source must be as clang-format writes it, and the scripts' own tests pass.
#
# The tests of each native build start as soon as it is built, one ctest run after
# another, while the builds still to come run beside them at a lower priority
# (nice 10), so that they take what the tests leave of the cores; the wasm libraries
# build from the start, at that priority too once the tests begin. The browser tests
# come last and run alone.
# The builds that run beside tests write their output to build-*/build.log, shown
# when one fails.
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

# Whatever still runs in the background ends with the script, however it ends.
background=()
cleanup() {
  local pid
  for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
set -m # each background job in a process group of its own, which cleanup ends whole

# A build beside the tests: low priority, its output in DIR/build.log, shown when
# it fails.
build_beside() { # dir, command...
  local dir=$1; shift
  local started=$SECONDS
  if nice -n 10 "$@" >"$dir/build.log" 2>&1; then
    echo "-- built $dir in $((SECONDS - started)) s"
  else
    cat "$dir/build.log"
    echo "test: the build in $dir failed (log: $dir/build.log)" >&2
    return 1
  fi
}
# A native tree built beside the tests, with a mark for the tests waiting on it
# (DIR/.built, or DIR/.failed).
quiet_build() { # dir, build.sh's environment and options...
  local dir=$1; shift
  local cached
  # CMake keeps the compiler a tree was first configured with: a tree of another
  # one (an older checkout's) is made afresh.
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$cached" ] && [ "${cached##*/}" != "${CXX:-c++}" ]; then rm -rf "$dir"; fi
  mkdir -p "$dir"
  rm -f "$dir/.built" "$dir/.failed"
  if build_beside "$dir" scripts/build.sh "$dir" "$@"; then
    touch "$dir/.built"
  else
    touch "$dir/.failed"
    exit 1
  fi
}
# Waits for a build beside: fails if it failed.
wait_built() { # dir
  until [ -e "$1/.built" ]; do
    [ ! -e "$1/.failed" ] || { echo "test: $1 was not built; its tests cannot run" >&2; return 1; }
    sleep 1
  done
}

stage "clang-format"
scripts/format-check.sh
stage "scripts"
tests/scripts/deb_src_test.sh
tests/scripts/apt_lock_test.sh
# The wasm libraries build in the background from the start: their configure
# scripts run on one core each, and they link nothing of ours.
stage "the wasm libraries, in the background (log: build-web/web-deps.log)"
mkdir -p build-web
scripts/web-deps.sh >build-web/web-deps.log 2>&1 &
web_deps=$!
background+=("$web_deps")
stage "normal build"
scripts/build.sh build -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=ON
rm -f build-asan/.built build-tsan/.built build-fuzz/.built

# The native tests, one run after another, each once its build is there.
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
# One harness over its corpus, then new inputs for a few seconds; its output in
# build-fuzz/fuzz-new/NAME.log.
fuzz_one() { # name corpus
  local name=$1 corpus=fuzz/corpus/$2
  # New inputs go to a scratch folder; the committed corpus stays as it is.
  local fresh=build-fuzz/fuzz-new/$name
  mkdir -p "$fresh"
  {
    echo "-- fuzz_$name"
    run_fuzzer "build-fuzz/bin/fuzz_$name" -runs=0 "$corpus" &&
      run_fuzzer "build-fuzz/bin/fuzz_$name" -max_total_time="$fuzz_seconds" -timeout=20 \
        -artifact_prefix="build-fuzz/fuzz-new/$name-" "$fresh" "$corpus"
  } >"build-fuzz/fuzz-new/$name.log" 2>&1
}
native_tests() {
  set -e
  stage "normal tests"
  run_ctest build
  wait_built build-asan
  stage "address and undefined-behaviour sanitizers"
  run_ctest build-asan
  wait_built build-tsan
  stage "thread sanitizer"
  run_ctest build-tsan -L tsan
  wait_built build-fuzz
  stage "fuzz harnesses over their corpora, then a few seconds of new inputs"
  # Each harness is one process on one core: they run at the same time, as many
  # as there are cores, and each one's report comes in the order of the list.
  local pairs=(player:songs decoder:songs script:script options:options package:package) pids=() pair i failed=0
  mkdir -p build-fuzz/fuzz-new
  for pair in "${pairs[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz_one "${pair%%:*}" "${pair##*:}" &
    pids+=($!)
  done
  for i in "${!pairs[@]}"; do
    wait "${pids[$i]}" || failed=1
    cat "build-fuzz/fuzz-new/${pairs[$i]%%:*}.log"
  done
  [ $failed -eq 0 ] || { echo "test: a fuzz harness found a fault (above)" >&2; return 1; }
}
# From here on tests run: what still builds the wasm libraries steps back too.
renice -n 10 -g "$web_deps" >/dev/null 2>&1 || true
native_tests &
native=$!
background+=("$native")
# Once the native tests have ended, a failure ends the run, rather than after the
# builds beside them; waited for once.
native_done=0
check_native() {
  [ $native_done -eq 0 ] && ! kill -0 "$native" 2>/dev/null || return 0
  native_done=1
  wait "$native" || exit $?
}

# The other builds beside those tests.
stage "address and undefined-behaviour sanitizer build, beside the tests"
CC=clang CXX=clang++ quiet_build build-asan -DCMAKE_BUILD_TYPE=Debug -DTONEFALL_SANITIZE=address -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=OFF
check_native
stage "thread sanitizer build, beside the tests"
CC=clang CXX=clang++ TONEFALL_TARGET=tsan-tests quiet_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DTONEFALL_SANITIZE=thread -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=OFF
check_native
stage "fuzz harness build, beside the tests"
CC=clang CXX=clang++ TONEFALL_TARGET=fuzz-targets quiet_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONEFALL_SANITIZE=address -DTONEFALL_FUZZ=ON -DTONEFALL_TESTS=OFF -DTONEFALL_BENCH=OFF
check_native
stage "browser build, beside the tests (log: build-web/build.log)"
web_deps_status=0
wait "$web_deps" || web_deps_status=$?
cat build-web/web-deps.log
if [ $web_deps_status -ne 0 ]; then exit $web_deps_status; fi
build_beside build-web scripts/web.sh --build || exit 1

# The browser tests run alone, once the native ones have ended.
[ $native_done -eq 1 ] || wait "$native" || exit $?
stage "browser"
# The wasm build of the same game in the three browser engines; its tests compare with
# the normal build's runner.
scripts/web-test.sh
stage "all passed"
