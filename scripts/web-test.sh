#!/usr/bin/env bash
# Runs the browser tests: the wasm libraries' check under node, then every
# tests/web/**/*.test.mjs (node's test runner) against the built site in
# build-web/, in Debian's headless chromium. Build the site first
# (scripts/web.sh --build); the game's tests also compare with the native
# build in build/.
# Usage: scripts/web-test.sh [test files...]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
case "${1:-}" in
  -h | --help) tf_help "$0"; exit 0 ;;
esac
if [ ! -f build-web/index.html ]; then
  echo "web-test: build-web/index.html not found: build the site with scripts/web.sh --build" >&2
  exit 1
fi
# npm comes with some builds of Node; Debian packs it apart.
npm=()
command -v npm >/dev/null || npm=(npm)
tf_install web-test chromium "${npm[@]}"
# The locked puppeteer-core, once per lock file.
if [ ! -d tests/web/node_modules/puppeteer-core ] || [ tests/web/package-lock.json -nt tests/web/node_modules/.package-lock.json ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
if [ $# -eq 0 ]; then
  echo "-- the wasm libraries under node"
  tests/web/deps/check.sh
  mapfile -t files < <(find tests/web -name node_modules -prune -o -name '*.test.mjs' -print | sort)
else
  files=("$@")
fi
echo "-- in chromium: ${files[*]}"
node --test "${files[@]}"
