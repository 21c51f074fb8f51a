#!/usr/bin/env bash
# Installs, builds and starts Tonefall. Extra arguments go to the tonefall command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DTONEFALL_TESTS=OFF -DTONEFALL_BENCH=OFF
if [ ! -x build/bin/tonefall ]; then
  echo "tonefall: the launcher is not built yet (host/ is still missing); the libraries are in build/lib" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --headless "* ]]; then
  echo "no display: starting under xvfb-run (pass --headless for a run without a window)" >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/tonefall "$@"
fi
exec build/bin/tonefall "$@"
