#!/usr/bin/env bash
# Ships the game's font: a bold TeX Gyre face from the Debian package
# fonts-texgyre, unmodified, under the file name the game loads, with its licence.
set -euo pipefail
src_font=/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreadventor-bold.otf
src_licence=/usr/share/texmf/doc/fonts/tex-gyre/GUST-FONT-LICENSE.txt
out="${1:-$(cd "$(dirname "$0")/../.." && pwd)/resources/fonts}"
for f in "$src_font" "$src_licence"; do
  if [ ! -f "$f" ]; then
    echo "copy-font: $f is missing (install fonts-texgyre: scripts/install-deps.sh)" >&2
    exit 1
  fi
done
mkdir -p "$out"
cp "$src_font" "$out/Oduda-Bold.otf"
cp "$src_licence" "$out/GUST-FONT-LICENSE.txt"
echo "copy-font: $out/Oduda-Bold.otf"
