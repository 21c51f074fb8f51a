#!/usr/bin/env bash
# Installs, builds and starts Tonefall. Extra arguments go to the tonefall command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Build only the game and what it needs; the folder's test settings stay as they are.
TONEFALL_TARGET=tonefall-launcher scripts/build.sh build
if [ ! -x build/bin/tonefall ]; then
  echo "tonefall: the launcher is not built yet (host/ is still missing); the libraries are in build/lib" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ $# -eq 0 ]; then
  # Nowhere to show a window: let the autoplayer play the song off-screen instead.
  echo "no display: playing headless with the autoplayer; a screenshot goes to tonefall-play.png" >&2
  exec build/bin/tonefall --headless --autoplay --screenshot 900:tonefall-play.png
fi
exec build/bin/tonefall "$@"
