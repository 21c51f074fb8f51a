#!/usr/bin/env bash
# Runs the browser tests: the wasm libraries' check under node, then every
# tests/web/**/*.test.mjs (node's test runner) against the built site in
# build-web/: the page in Debian's headless chromium, and the table of
# tests/web/engines.test.mjs in chromium, firefox-esr and WebKitGTK (each on an
# X server and a PulseAudio server of its own). Build the site first
# (scripts/web.sh --build); the game's tests also compare with the native
# build in build/.
# Usage: scripts/web-test.sh [test files...]
#   TONEFALL_ENGINES=firefox,webkit runs the engine table in those engines only.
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
# The three engines, WebKitGTK's WebDriver, and the X and sound servers the
# windowed ones run on; npm comes with some builds of Node, Debian packs it apart.
npm=()
command -v npm >/dev/null || npm=(npm)
tf_install web-test chromium firefox-esr webkit2gtk-driver libwebkit2gtk-4.1-0 xvfb pulseaudio "${npm[@]}"
# The locked puppeteer-core and selenium-webdriver, once per lock file.
if [ ! -d tests/web/node_modules/puppeteer-core ] || [ ! -d tests/web/node_modules/selenium-webdriver ] || [ tests/web/package-lock.json -nt tests/web/node_modules/.package-lock.json ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
if [ $# -eq 0 ]; then
  echo "-- the wasm libraries under node"
  tests/web/deps/check.sh
  mapfile -t files < <(find tests/web -name node_modules -prune -o -name '*.test.mjs' -print | sort)
else
  files=("$@")
fi
echo "-- in the browsers: ${files[*]}"
node --test "${files[@]}"
