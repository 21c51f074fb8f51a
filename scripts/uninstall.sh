#!/usr/bin/env bash
# scripts/uninstall.sh [MANIFEST]: removes what `cmake --install` put where its
# manifest (build/install_manifest.txt unless named) says, then each folder that
# held those files and is left empty, up to the prefix that all of them share.
set -euo pipefail
manifest=${1:-build/install_manifest.txt}
if [ ! -r "$manifest" ]; then
  echo "uninstall: cannot read $manifest" >&2
  exit 2
fi
files=()
while IFS= read -r f || [ -n "$f" ]; do
  [ -n "$f" ] && files+=("$f")
done < "$manifest"
[ ${#files[@]} -gt 0 ] || exit 0
# The prefix: the deepest folder that every file lies in.
prefix=$(dirname -- "${files[0]}")
for f in "${files[@]}"; do
  while [ "$prefix" != / ] && [ "${f#"$prefix"/}" = "$f" ]; do
    prefix=$(dirname -- "$prefix")
  done
done
for f in "${files[@]}"; do
  rm -f -- "$f"
done
# From each file's folder upward, while the folder is empty and below the prefix.
for f in "${files[@]}"; do
  dirname -- "$f"
done | sort -ru | while IFS= read -r dir; do
  while [ "$dir" != "$prefix" ] && [ "${dir#"$prefix"/}" != "$dir" ] && rmdir -- "$dir" 2>/dev/null; do
    dir=$(dirname -- "$dir")
  done
done
