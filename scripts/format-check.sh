#!/usr/bin/env bash
# Lists the C++ sources whose text differs from what clang-format makes of it (the
# repository's .clang-format) and fails when there is any. Build folders are not
# sources: only files that git tracks are checked.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "format-check: $format not found (apt-get install clang-format)" >&2
  exit 2
fi
differ=$(git ls-files -z -- '*.cpp' '*.cc' '*.h' '*.hpp' |
  xargs -0 -r -n 16 -P "$(nproc)" sh -c 'for f; do "$0" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' "$format" |
  sort)
if [ -n "$differ" ]; then
  echo "$differ"
  echo "format-check: $(echo "$differ" | wc -l) file(s) differ from clang-format; run clang-format -i on them" >&2
  exit 1
fi
