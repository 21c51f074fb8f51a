#!/usr/bin/env bash
# Installs what the browser build needs, builds the game for the browser into
# build-web/ (the whole site, index.html at its top, with two builds of the game:
# with threads and without, side by side) and serves it on
# http://127.0.0.1:8080/ with the isolation headers that the build with threads needs.
#
# Usage: scripts/web.sh [--build]
#   --build   only build the site; do not serve it
# PORT chooses the port (default 8080); HOST=0.0.0.0 opens the server to the
# network (to play from a phone on the same network); TONEFALL_JOBS sets the
# parallel build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
serve=1
case "${1:-}" in
  --build) serve=0 ;;
  -h | --help) tf_help "$0"; exit 0 ;;
  "") ;;
  *) echo "web: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then echo "web: too many arguments (try --help)" >&2; exit 2; fi

scripts/web-deps.sh
eval "$(scripts/web-deps.sh --env)"
site=build-web
jobs=${TONEFALL_JOBS:-$(nproc)}

# Two builds of the one game into the same site: with threads (build-web/obj) and
# without (build-web/obj-nothreads), side by side.
configure() { # build folder, log name, cmake options...
  local dir=$1 log=build-web/deps/logs/$2.log; shift 2
  emcmake cmake -S . -B "$dir" -G Ninja -DTONEFALL_PLATFORM=web \
    -DTONEFALL_WEB_PREFIX="$PWD/build-web/deps/prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/scripts/web-tools/em++" "$@" >"$log" 2>&1 ||
    { tail -20 "$log" >&2; echo "web: configuring the browser build failed (log: $log)" >&2; exit 1; }
}
configure build-web/obj game-cmake -DTONEFALL_WEB_THREADS=ON
configure build-web/obj-nothreads game-nothreads-cmake -DTONEFALL_WEB_THREADS=OFF

# Compiling a C++ file runs clang++ as em++ would, without em++'s start-up
# (scripts/web-tools/em++), where both give the same object and dependency file
# for a test source under every set of flags that the two builds' compiles use
# (each compile as the build writes it, with only its source and outputs replaced;
# one of each set that differs in more than its defines and include folders).
# Otherwise every file goes through em++.
export TONEFALL_EMXX TONEFALL_CLANGXX TONEFALL_EMXX_CFLAGS TONEFALL_EMXX_CFLAGS_PTHREAD
TONEFALL_EMXX=$(command -v em++)
emxx_check() { # scratch folder, build folder
  local tmp=$1 dir=$2 line a args sig seen=$'\n' ok=1
  while IFS= read -r line; do
    eval "set -- $line"
    [ "${1##*/}" = em++ ] && [ "${2##*/}" = em++ ] || continue
    shift 2
    args=() sig=()
    while [ $# -gt 0 ]; do
      a=$1; shift
      case "$a" in
        -o) args+=(-o "$tmp/out.o"); shift ;;
        -MT) args+=(-MT check.o); shift ;;
        -MF) args+=(-MF "$tmp/out.d"); shift ;;
        -c) args+=(-c "$tmp/check.cpp"); shift ;;
        -isystem) args+=("$a" "$1"); shift ;;
        # The precompiled header, which is built with the rest.
        -Xclang) if [ "$1" = -include-pch ] || [ "$1" = -include ]; then shift 3; else args+=("$a" "$1") sig+=("$a" "$1"); shift; fi ;;
        -I* | -D* | -U*) args+=("$a") ;;
        *) args+=("$a") sig+=("$a") ;;
      esac
    done
    [[ $seen == *$'\n'"${sig[*]}"$'\n'* ]] && continue
    seen+="${sig[*]}"$'\n'
    "$TONEFALL_EMXX" "${args[@]}" 2>/dev/null && mv "$tmp/out.o" "$tmp/em.o" && mv "$tmp/out.d" "$tmp/em.d" &&
      scripts/web-tools/em++ "${args[@]}" 2>/dev/null && cmp -s "$tmp/em.o" "$tmp/out.o" &&
      cmp -s "$tmp/em.d" "$tmp/out.d" || { ok=0; break; }
  done < <(ninja -C "$dir" -t commands | grep -e ' -c [^ ]*\.cpp$')
  [ $ok -eq 1 ] && [ "$seen" != $'\n' ]
}
emxx_direct() {
  local tmp
  tmp=$(mktemp -d)
  cat >"$tmp/check.cpp" <<'CPP'
#include <emscripten.h>
#include <math.h>
struct Shape {
  virtual ~Shape() = default;
  virtual float area() const = 0;
};
struct Disc : Shape {
  float r;
  explicit Disc(float r) : r(r) {}
  float area() const override { return 3.14159265f * r * r; }
};
static int calls;
thread_local int mine = 0;
int next() { return __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST); }
float check(float r) {
  static const int first = next();
  Disc d(r * first);
  const Shape &s = d;
  float sum = s.area() * sinf(r) + mine++;
  EM_ASM({ console.log($0); }, sum);
  return sum;
}
CPP
  TONEFALL_CLANGXX=$("$TONEFALL_EMXX" -v -c "$tmp/check.cpp" -o "$tmp/v.o" 2>&1 | sed -n '1s/^ *"\([^"]*\)".*/\1/p')
  TONEFALL_EMXX_CFLAGS=$("$TONEFALL_EMXX" --cflags)
  TONEFALL_EMXX_CFLAGS_PTHREAD=$("$TONEFALL_EMXX" -pthread --cflags)
  TONEFALL_EMXX_CFLAGS_PTHREAD=${TONEFALL_EMXX_CFLAGS_PTHREAD% -pthread}
  if [ -z "$TONEFALL_CLANGXX" ] || ! emxx_check "$tmp" build-web/obj || ! emxx_check "$tmp" build-web/obj-nothreads; then
    echo "web: clang++ does not compile as em++ does here: every file goes through em++"
    TONEFALL_CLANGXX=""
  fi
  rm -rf "$tmp"
}
emxx_direct
half=$(( (jobs + 1) / 2 ))
cmake --build build-web/obj -j "$half" &
threads=$!
cmake --build build-web/obj-nothreads -j "$half" &
nothreads=$!
ok=1
wait $threads || { echo "web: the browser build with threads failed" >&2; ok=0; }
wait $nothreads || { echo "web: the browser build without threads failed" >&2; ok=0; }
[ $ok -eq 1 ] || exit 1
# Both load one data file of sprites and font: each packed it the same way (the
# loaders differ only in a random package id that nothing here reads).
packed() { sed 's/"package_uuid": "[^"]*"//' "build-web/$1/host/web/tonefall-resources.js"; }
if ! cmp -s build-web/obj/host/web/tonefall-resources.data build-web/obj-nothreads/host/web/tonefall-resources.data ||
  ! cmp -s <(packed obj) <(packed obj-nothreads); then
  echo "web: the two builds packed their resources differently" >&2
  exit 1
fi
rm -f build-web/tonefall.data build-web/tonefall-nothreads.data # from builds before the shared one

# The app shell: manifest, icons, service worker.
node host/web/shell/build-shell.mjs "$site"
echo "web: the site is in $site/"

if [ $serve -eq 1 ]; then
  exec node scripts/web-serve.mjs "$site"
fi
