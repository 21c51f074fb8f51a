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
    -DTONEFALL_WEB_PREFIX="$PWD/build-web/deps/prefix" -DCMAKE_BUILD_TYPE=Release "$@" >"$log" 2>&1 ||
    { tail -20 "$log" >&2; echo "web: configuring the browser build failed (log: $log)" >&2; exit 1; }
}
configure build-web/obj game-cmake -DTONEFALL_WEB_THREADS=ON
configure build-web/obj-nothreads game-nothreads-cmake -DTONEFALL_WEB_THREADS=OFF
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
