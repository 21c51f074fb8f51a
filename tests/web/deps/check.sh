#!/usr/bin/env bash
# Checks the wasm32 libraries of build-web/deps/prefix: a small program linked
# against them (with pthreads, as the game links) decodes a WAV, FLAC, Ogg Vorbis,
# Opus and MP3 tone written by the desktop's libsndfile, and runs under node.
set -euo pipefail
cd "$(dirname "$0")/../../.."
out=build-web/deps/check
rm -rf "$out"
mkdir -p "$out"
cc -O2 -o "$out/make-songs" tests/web/deps/make-songs.c $(pkg-config --cflags --libs sndfile) -lm
"$out/make-songs" "$out"
eval "$(scripts/web-deps.sh --env)"
# The program is compiled as the libraries are (-O2) and linked at -O1: at -O2 the
# link runs binaryen's optimiser over all of the libraries' code once more, which
# took seven times the CPU of the rest of this check, and what that gives is not
# what is checked here (the game's own optimised link is, by the browser tests).
# shellcheck disable=SC2046
emcc -O2 -pthread -c -o "$out/decode.o" tests/web/deps/decode.c $(pkg-config --cflags --static sndfile soxr freetype2 libpng)
# shellcheck disable=SC2046
emcc -O1 -pthread -o "$out/decode.js" "$out/decode.o" $(pkg-config --libs --static sndfile soxr freetype2 libpng) \
  -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sINITIAL_MEMORY=64MB
font=$(ls /usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-bold.otf 2>/dev/null ||
  find /usr/share/fonts /usr/share/texmf -name '*.otf' -o -name '*.ttf' 2>/dev/null | head -1)
cd "$out"
# Emscripten 3.1.6 fetches its .wasm whenever fetch exists, and Node has one that
# takes no file paths.
node --no-experimental-fetch decode.js "$font" tone.wav tone.flac tone.ogg tone.opus tone.mp3 tone-22k.wav
