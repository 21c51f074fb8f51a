#!/usr/bin/env bash
# Lists the C++ and JavaScript sources whose text differs from what clang-format
# makes of it (the repository's .clang-format) and fails when there is any. Build
# folders and installed node modules are not sources: only files that git tracks
# are checked.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "format-check: $format not found (apt-get install clang-format)" >&2
  exit 2
fi
# The files git tracks; from a tree without git (an unpacked archive), every source
# outside the build folders.
sources() {
  if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.cc' '*.h' '*.hpp' '*.js' '*.mjs'
  else
    find . \( -path './build*' -o -path './.git' -o -name node_modules \) -prune -o -type f \
      \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' -o -name '*.js' -o -name '*.mjs' \) \
      -printf '%P\0'
  fi
}
differ=$(sources |
  xargs -0 -r -n 16 -P "$(nproc)" sh -c 'for f; do "$0" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' "$format" |
  sort)
if [ -n "$differ" ]; then
  echo "$differ"
  echo "format-check: $(echo "$differ" | wc -l) file(s) differ from clang-format; run clang-format -i on them" >&2
  exit 1
fi
