#!/usr/bin/env bash
# Builds the C libraries the game links for WebAssembly, from the Debian source
# packages of exactly the versions the desktop build links, into
# build-web/deps/prefix (include/, lib/*.a, lib/pkgconfig/).
#
# Each library is built once: a stamp in build-web/deps/stamps names everything
# that went into it (the source version, emcc --version, the build commands, the
# flags, our patches, the stamps of the libraries it links), and any change to
# one of them builds it again. Libraries that do not link each other build at the
# same time; each one's log is build-web/deps/logs/<library>.log. Everything is
# compiled with -pthread (the game's loader thread stays a thread, so every
# object needs atomics and bulk memory) and -O2.
#
# The source packages come through apt state of its own under build-web/deps/apt
# (deb-src entries for the suites this machine's apt sources name): the system's
# apt sources are never changed.
#
# Usage: scripts/web-deps.sh [--env | --deb-src]
#   --env       print the environment (as shell exports) that builds against the prefix
#   --deb-src   print the deb-src entries it reads source packages from
# TONEFALL_JOBS sets make's parallel jobs for each library (default: every core).
#
# A whole set built here is also kept in the machine's cache,
# ${XDG_CACHE_HOME:-~/.cache}/tonefall/wasm-libraries/, under a key made of every
# library's stamp (with the checkout's own path taken out): another checkout whose
# stamps are the same takes the libraries from there instead of building them
# again, and says so. The newest four sets are kept. TONEFALL_WASM_CACHE names
# another cache folder, or "off" for none.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build-web/deps
prefix=$deps/prefix
. scripts/lib.sh

print_env() {
  cat <<EOF
export NODE_PATH=/usr/share/nodejs
export EM_PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
EOF
}
mode=build
case "${1:-}" in
  --env) print_env; exit 0 ;;
  --deb-src) mode=deb-src ;;
  -h | --help) tf_help "$0"; exit 0 ;;
  "") ;;
  *) echo "web-deps: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then echo "web-deps: too many arguments (try --help)" >&2; exit 2; fi

# Debian's emscripten runs on the system's Node, which finds emscripten's own
# JavaScript modules (acorn, terser) only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs

# apt state of our own: deb-src entries for every suite that this machine's apt
# sources take binary packages from (one-line entries and deb822 stanzas alike),
# each archive and suite once with the same keys, and package lists apart from the
# system's.
apt_dir=$deps/apt
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/deb-src.sources" -o Dir::Etc::SourceParts=-
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
deb_src_entries() {
  local list parts f
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  {
    [ -f "$list" ] && echo "$list"
    for f in "$parts"*.list "$parts"*.sources; do [ -f "$f" ] && echo "$f"; done
  } | while read -r f; do
    case "$f" in *tonefall-deb-src*) continue ;; esac # what older versions of this script wrote
    # Every entry as "URI<TAB>suite<TAB>components<TAB>signed-by<TAB>trusted".
    awk -v deb822="$([[ $f == *.sources ]] && echo 1 || echo 0)" '
      function emit(types, enabled, uris, suites, comps, key, trusted,   nu, u, ns, t, i, k) {
        if (types !~ /(^|[ \t])deb([ \t]|$)/ || tolower(enabled) == "no") return
        nu = split(uris, u, /[ \t]+/); ns = split(suites, t, /[ \t]+/)
        for (i = 1; i <= nu; i++) for (k = 1; k <= ns; k++)
          if (u[i] != "" && t[k] != "") { x = u[i]; sub(/\/$/, "", x); print x "\t" t[k] "\t" comps "\t" key "\t" trusted }
      }
      function flush() {
        emit(f["types"], f["enabled"], f["uris"], f["suites"], f["components"], f["signed-by"], f["trusted"])
        delete f; last = ""
      }
      deb822 && /^[ \t]*$/ { flush(); next }
      deb822 && /^#/ { next }
      deb822 && /^[ \t]/ { if (last != "") f[last] = f[last] "\\n" $0; next } # a key written inline
      deb822 {
        k = tolower($0); sub(/:.*/, "", k); v = $0; sub(/^[^:]*:[ \t]*/, "", v); f[k] = v; last = k; next
      }
      !deb822 && $1 == "deb" {
        i = 2; key = ""; trusted = ""
        if ($2 ~ /^\[/) {
          opts = ""
          while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) break; i++ }
          i++
          gsub(/[][]/, "", opts)
          n = split(opts, o, /[ \t]+/)
          for (j = 1; j <= n; j++) {
            if (o[j] ~ /^signed-by=/) { key = o[j]; sub(/^signed-by=/, "", key) }
            if (o[j] ~ /^trusted=/) { trusted = o[j]; sub(/^trusted=/, "", trusted) }
          }
        }
        comps = ""
        for (j = i + 2; j <= NF && $j !~ /^#/; j++) comps = comps (comps == "" ? "" : " ") $j
        emit("deb", "", $i, $(i + 1), comps, key, trusted)
      }
      END { if (deb822) flush() }' "$f"
  done |
    # One stanza for each archive and suite, with the union of its components.
    awk -F '\t' '
      !(($1 SUBSEP $2) in seen) { seen[$1, $2] = ++n; uri[n] = $1; suite[n] = $2; key[n] = $4; trusted[n] = $5 }
      { i = seen[$1, $2]; m = split($3, c, " "); for (j = 1; j <= m; j++) if (!((i SUBSEP c[j]) in has)) {
          has[i, c[j]] = 1; comps[i] = comps[i] (comps[i] == "" ? "" : " ") c[j] } }
      END {
        for (i = 1; i <= n; i++) {
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri[i], suite[i], comps[i]
          if (key[i] != "") { k = key[i]; gsub(/\\n/, "\n", k); printf "Signed-By: %s\n", k }
          if (trusted[i] != "") printf "Trusted: %s\n", trusted[i]
          print ""
        }
      }'
}
# Reads the source package lists when the entries change, or once a day.
update_sources() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local entries
  entries=$(deb_src_entries)
  [ -n "$entries" ] || { echo "web-deps: this machine's apt sources name no Debian archive to take sources from" >&2; exit 1; }
  if [ "$entries" != "$(cat "$apt_dir/deb-src.sources" 2>/dev/null)" ] ||
    [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
    echo "$entries" >"$apt_dir/deb-src.sources"
    echo "web-deps: reading the source package lists"
    apt-get "${apt_opts[@]}" -o DPkg::Lock::Timeout=900 update -qq >"$deps/logs/apt-update.log" 2>&1 ||
      { cat "$deps/logs/apt-update.log" >&2; echo "web-deps: apt-get update of the source lists failed" >&2; exit 1; }
  fi
}

if [ $mode = deb-src ]; then
  deb_src_entries
  exit 0
fi

# The desktop's packages first: their installed versions are the ones rebuilt here.
scripts/install-deps.sh
# fonttools: pyftsubset, which cuts the page's font down to the glyphs it draws.
tf_install web-deps emscripten autotools-dev dpkg-dev libmp3lame0 fonttools

jobs=${TONEFALL_JOBS:-$(nproc)}
mkdir -p "$deps/src" "$deps/logs" "$deps/stamps" "$prefix/include" "$prefix/lib/pkgconfig"
export EM_PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
# Every object must carry atomics and bulk memory: the game links with pthreads.
web_cflags="-O2 -pthread"
web_cppflags="-I$prefix/include"
# Only configure's test programs are linked here (the libraries are archives), and
# emcc links at the last -O it is given: -O2 would run the optimiser over each one.
web_ldflags="-pthread -L$prefix/lib -O0"

current=""  # the library being fetched or built, named by fail()
fail() {
  echo "web-deps: $current failed: $1 (log: build-web/deps/logs/$current.log)" >&2
  exit 1
}

# The version of a Debian source package that the installed binary package was
# built from.
source_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null
}

# Extracts source package $1 at version $2 (with Debian's patches applied) afresh
# into $deps/src and prints its folder: a build never starts from a tree that an
# earlier one configured, built or patched. When the archive no longer serves
# that exact version, the newest one of the same upstream release that it serves
# stands in, with a warning.
fetch_source() {
  local src=$1 want=$2 log=$deps/logs/$current.log
  local ver dir
  for ver in "$want" $(apt-cache "${apt_opts[@]}" showsrc "$src" 2>/dev/null |
    awk -v p="$src" '/^Package:/ { n = $2 } /^Version:/ && n == p { print $2 }' |
    while read -r v; do [ "${v%-*}" = "${want%-*}" ] && [ "$v" != "$want" ] && echo "$v"; done | sort -Vr -u); do
    dir=$deps/src/$src-${ver#*:}
    extract_source "$src" "$ver" "$dir" >>"$log" 2>&1 || continue
    if [ "$ver" != "$want" ]; then
      echo "web-deps: warning: the archive no longer serves $src $want; built $ver of the same upstream release" >&2
    fi
    echo "$dir"
    return
  done
  fail "apt-get source found no $src $want (nor another of upstream ${want%-*})"
}
extract_source() { # source package, version, folder to extract into
  local src=$1 ver=$2 dir=$3
  # The download is kept once its sums are checked; only the tree is made anew.
  local dl=$deps/src/download/$src-${ver#*:}
  if [ ! -f "$dl/.checked" ]; then
    rm -rf "$dl"
    mkdir -p "$dl"
    # The archive may lack an upstream signature (.asc) that the .dsc lists; every
    # other file is still checked against the .dsc's SHA-256 sums below.
    (cd "$dl" && apt-get "${apt_opts[@]}" source --download-only -q "$src=$ver") || true
    local dsc
    dsc=$(ls "$dl"/*.dsc 2>/dev/null | head -1)
    [ -n "$dsc" ] || return 1
    awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc" |
      while read -r sum file; do
        case "$file" in *.asc) [ -e "$dl/$file" ] || continue ;; esac
        echo "$sum  $file"
      done >"$dl/SHA256SUMS"
    (cd "$dl" && sha256sum --quiet -c SHA256SUMS) || return 1
    touch "$dl/.checked"
  fi
  rm -rf "$dir"
  dpkg-source --no-check -x "$(ls "$dl"/*.dsc | head -1)" "$dir"
}

# Cache entries for CMake's check_type_size on wasm32: CMake reads a type's size
# from the linked program, which for emscripten is the .js, while the answer sits
# in the .wasm.
wasm32_sizes=(
  SHORT_SIZE=2 INT_SIZE=4 LONG_SIZE=4 LONG_LONG_SIZE=8
  INT16_SIZE=2 UINT16_SIZE=2 U_INT16_SIZE=2 INT32_SIZE=4 UINT32_SIZE=4 U_INT32_SIZE=4 INT64_SIZE=8
  SIZEOF_INT64_T=8 SIZEOF_LONG=4 SIZEOF_LONG_LONG=8 SIZEOF_SSIZE_T=4 SIZEOF_WCHAR_T=4 SIZEOF_VOIDP=4
  SIZEOF_OFF_T=8 SIZEOF_OFF64_T=8 OFF64_T=8 SIZEOF_SIZE_T=4 SIZEOF_INT=4 SIZEOF_SHORT=2
)
cmake_build() { # source folder, cmake options...
  local srcdir=$1; shift
  local bdir=$deps/obj/$current log=$deps/logs/$current.log
  local size_args=() e
  for e in "${wasm32_sizes[@]}"; do size_args+=("-D${e%%=*}=${e#*=}" "-DHAVE_${e%%=*}=TRUE"); done
  rm -rf "$bdir"
  emcmake cmake -S "$srcdir" -B "$bdir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="-pthread" -DCMAKE_CXX_FLAGS="-pthread" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-pthread" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_C_COMPILER_LAUNCHER="$shim" \
    "${size_args[@]}" "$@" >>"$log" 2>&1 || fail "cmake configure"
  cmake --build "$bdir" -j "$jobs" >>"$log" 2>&1 || fail "build"
  cmake --install "$bdir" >>"$log" 2>&1 || fail "install"
}
autotools_build() { # source folder, configure options...
  local srcdir=$1; shift
  local log=$deps/logs/$current.log
  # Old config.sub files do not know the wasm32-unknown-emscripten host.
  find "$srcdir" -name config.sub -exec cp /usr/share/misc/config.sub {} \;
  find "$srcdir" -name config.guess -exec cp /usr/share/misc/config.guess {} \;
  (
    cd "$srcdir"
    emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$prefix" --libdir="$prefix/lib" \
      --enable-static --disable-shared CC="$shim" \
      CFLAGS="$web_cflags" CXXFLAGS="$web_cflags" CPPFLAGS="$web_cppflags" LDFLAGS="$web_ldflags" "$@"
  ) >>"$log" 2>&1 || fail "configure"
  (cd "$srcdir" && emmake make -j "$jobs" && emmake make install) >>"$log" 2>&1 || fail "build"
}

# What goes into every library: the compiler, the flags, the shared build steps.
# All of its output, then the first line: a pipe into head could end emcc early.
emcc_version=$(emcc --version 2>&1) || { echo "web-deps: emcc does not run: $emcc_version" >&2; exit 1; }
emcc_version=${emcc_version%%$'\n'*}
# Compiling a C file runs clang as emcc would, without emcc's start-up
# (scripts/web-tools/emcc), where both give the same object for a test source
# with the flags used here.
shim=$root/scripts/web-tools/emcc
export TONEFALL_EMCC TONEFALL_CLANG TONEFALL_EMCC_CFLAGS
TONEFALL_EMCC=$(command -v emcc)
TONEFALL_CLANG=$(em-config LLVM_ROOT)/clang
TONEFALL_EMCC_CFLAGS=$(emcc --cflags)
clang_version=$("$TONEFALL_CLANG" --version 2>&1) && clang_version=${clang_version%%$'\n'*}
cmake_version=$(cmake --version) && cmake_version=${cmake_version%%$'\n'*}
shim_check() {
  local dir ok=1 flags
  dir=$(mktemp -d)
  cat >"$dir/check.c" <<'C'
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
double check(const char *s, double x) {
  pthread_mutex_lock(&lock);
  double y = strlen(s) * sin(x) + __EMSCRIPTEN_major__;
  pthread_mutex_unlock(&lock);
  printf("%g\n", y);
  return y;
}
C
  for flags in "$web_cflags $web_cppflags" "-pthread -O2 -DNDEBUG"; do
    # shellcheck disable=SC2086
    emcc $flags -c "$dir/check.c" -o "$dir/emcc.o" && "$shim" $flags -c "$dir/check.c" -o "$dir/shim.o" &&
      cmp -s "$dir/emcc.o" "$dir/shim.o" || ok=0
  done
  rm -rf "$dir"
  [ $ok -eq 1 ]
}
if ! shim_check; then
  echo "web-deps: clang does not compile as emcc does here: every file goes through emcc"
  TONEFALL_EMCC_CFLAGS=""
fi
common_stamp() {
  echo "emcc: $emcc_version"
  echo "clang: $clang_version"
  echo "cmake: $cmake_version"
  echo "autotools: $(cat /usr/share/misc/config.sub /usr/share/misc/config.guess | sha256sum | cut -c1-64)"
  echo "compile: $(sha256sum <"$shim" | cut -c1-64) ${TONEFALL_EMCC_CFLAGS:+direct}"
  echo "flags: $web_cflags | $web_cppflags | $web_ldflags"
  declare -p wasm32_sizes
  declare -f cmake_build autotools_build
}
# File $1 with this checkout's path written as @ROOT@, as the cache's key has it.
path_free() { # file
  FROM=$root perl -pe 's/\Q$ENV{FROM}\E/\@ROOT\@/g' "$1"
}
# The stamp of library $1 from binary package $2, linking the libraries after it:
# everything that goes into it, their stamps included.
lib_stamp() {
  local name=$1 pkg=$2; shift 2
  local ver dep patch
  ver=$(source_version "$pkg")
  [ -n "$ver" ] || { current=$name; fail "the desktop package $pkg is not installed"; }
  echo "$name $ver"
  common_stamp
  declare -f "build_$name"
  for patch in "$root"/scripts/web-patches/"$name"-*.patch; do
    [ -e "$patch" ] || continue
    echo "patch ${patch##*/} $(sha256sum <"$patch" | cut -c1-64)"
  done
  for dep in "$@"; do echo "links $dep $(path_free "$deps/stamps/$dep.next" | sha256sum | cut -c1-64)"; done
}

# Builds library $1 (named as its source package) from the source of the version
# that binary package $2 was built from, into the prefix.
build_lib() {
  local name=$1 pkg=$2 ver srcdir
  current=$name
  ver=$(source_version "$pkg")
  : >"$deps/logs/$name.log"
  echo "web-deps: building $name $ver for wasm32 ($(date +%T))"
  local started=$SECONDS
  srcdir=$(fetch_source "$name" "$ver")
  # Our own fixes for wasm.
  local patch
  for patch in "$root"/scripts/web-patches/"$name"-*.patch; do
    [ -e "$patch" ] || continue
    patch -d "$srcdir" -p1 -N <"$patch" >>"$deps/logs/$name.log" 2>&1 || fail "patch ${patch##*/} does not apply"
  done
  "build_$name" "$srcdir"
  mv "$deps/stamps/$name.next" "$deps/stamps/$name"
  echo "web-deps: built $name in $((SECONDS - started)) s ($(date +%T))"
}

build_zlib() {
  # zlib's own configure script, not autoconf: it takes no --host.
  (cd "$1" && CFLAGS="$web_cflags" emconfigure ./configure --static --prefix="$prefix" --libdir="$prefix/lib" &&
    emmake make -j "$jobs" libz.a && emmake make install) >>"$deps/logs/zlib.log" 2>&1 || fail "build"
}
build_libpng1.6() {
  autotools_build "$1" --disable-tests --disable-tools --without-binconfigs
}
build_freetype() {
  cmake_build "$1" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}
build_libogg() {
  cmake_build "$1" -DINSTALL_DOCS=OFF
}
build_libvorbis() {
  cmake_build "$1"
}
build_flac() {
  cmake_build "$1" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
    -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF -DWITH_AVX=OFF
}
build_opus() {
  autotools_build "$1" --disable-doc --disable-extra-programs --disable-rtcd --disable-intrinsics \
    --disable-asm --disable-stack-protector
}
build_mpg123() {
  autotools_build "$1" --with-cpu=generic_fpu --disable-components --enable-libmpg123 --disable-modules
}
build_lame() {
  autotools_build "$1" --disable-frontend --disable-decoder --disable-gtktest --disable-analyzer-hooks
}
build_libsndfile() {
  cmake_build "$1" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF \
    -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DINSTALL_MANPAGES=OFF -DENABLE_PACKAGE_CONFIG=ON \
    -DCPU_CLIPS_POSITIVE=0 -DCPU_CLIPS_NEGATIVE=0
}
build_libsoxr() {
  cmake_build "$1" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DWITH_AVFFT=OFF \
    -DWITH_CR32S=OFF -DWITH_CR64S=OFF
}

# Each library: the binary package whose version it builds, then the libraries it
# links, which are built before it.
libs=(
  "zlib zlib1g-dev"
  "libpng1.6 libpng-dev zlib"
  "freetype libfreetype-dev zlib"
  "libogg libogg-dev"
  "libvorbis libvorbis-dev libogg"
  "flac libflac-dev libogg"
  "opus libopus-dev"
  "mpg123 libmpg123-dev"
  "lame libmp3lame0"
  "libsndfile libsndfile1-dev libogg libvorbis flac opus mpg123 lame"
  "libsoxr libsoxr-dev"
)
# Which are out of date: a stamp differs, or a library it links is out of date.
declare -A stale=() links=() package=()
for entry in "${libs[@]}"; do
  read -r name pkg dep_list <<<"$entry"
  package[$name]=$pkg
  links[$name]=$dep_list
  # shellcheck disable=SC2086
  lib_stamp "$name" "$pkg" $dep_list >"$deps/stamps/$name.next"
  if ! cmp -s "$deps/stamps/$name.next" "$deps/stamps/$name"; then stale[$name]=1; fi
done
if [ ${#stale[@]} -eq 0 ]; then
  rm -f "$deps/stamps/"*.next
  echo "web-deps: the wasm32 libraries are up to date in ${prefix#"$root"/}"
  exit 0
fi

# The machine's cache of whole sets: the key is every library's stamp, with this
# checkout's path (which the flags name) written as @ROOT@; an entry is the prefix
# as a tar file, its text files naming the checkout the same way.
cache=${TONEFALL_WASM_CACHE:-}
if [ -z "$cache" ]; then
  cache_home=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
  cache=${cache_home:+$cache_home/tonefall/wasm-libraries}
fi
[ "$cache" != off ] || cache=""
# Replaces every FROM with TO in the files named on standard input, literally.
replace_in() { # from to
  FROM=$1 TO=$2 xargs -r -d '\n' perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g'
}
cache_key=""
if [ -n "$cache" ]; then
  cache_key=$(for entry in "${libs[@]}"; do
    read -r name _ <<<"$entry"
    echo "== $name"
    path_free "$deps/stamps/$name.next"
  done | sha256sum | cut -c1-64)
fi
# Takes the whole set from the cache, if it holds this key; a set that does not
# unpack whole is left to be built.
from_cache() {
  local set=$cache/$cache_key entry
  [ -n "$cache_key" ] && [ -f "$set/prefix.tar" ] && [ -f "$set/relocate.txt" ] || return 1
  rm -rf "$prefix.cached"
  mkdir -p "$prefix.cached"
  if ! tar -xf "$set/prefix.tar" -C "$prefix.cached" 2>/dev/null ||
    ! (cd "$prefix.cached" && replace_in @ROOT@ "$root" <"$set/relocate.txt"); then
    rm -rf "$prefix.cached"
    return 1
  fi
  rm -rf "$prefix"
  mv "$prefix.cached" "$prefix"
  for entry in "${libs[@]}"; do
    read -r name _ <<<"$entry"
    mv "$deps/stamps/$name.next" "$deps/stamps/$name"
  done
  touch "$cache/$cache_key" 2>/dev/null || true # the newest used, for pruning
  echo "web-deps: the wasm32 libraries of exactly these stamps came from the cache $cache/${cache_key:0:12}…"
}
# Keeps the set just built, when every library of it was built in this run (so
# the prefix holds nothing of an older set); a failure only says so.
to_cache() {
  [ -n "$cache_key" ] && [ ${#stale[@]} -eq ${#libs[@]} ] || return 0
  [ ! -e "$cache/$cache_key" ] || return 0
  local tmp
  mkdir -p "$cache" && tmp=$(mktemp -d "$cache/.new.XXXXXX") || {
    echo "web-deps: warning: cannot write the cache $cache"
    return 0
  }
  # Only text files may name the checkout: those are rewritten on the way in and out.
  if cp -a "$prefix" "$tmp/prefix" &&
    (cd "$tmp/prefix" && { grep -rlIF -- "$root" . >../relocate.txt || true; } &&
      ! grep -rlF -- "$root" . | grep -vxFqf ../relocate.txt) &&
    (cd "$tmp/prefix" && replace_in "$root" @ROOT@ <../relocate.txt) &&
    tar -cf "$tmp/prefix.tar" -C "$tmp/prefix" . && rm -rf "$tmp/prefix" &&
    mv -T "$tmp" "$cache/$cache_key" 2>/dev/null; then
    echo "web-deps: kept the set in the cache for other checkouts"
  fi
  rm -rf "$tmp"
  # The newest four sets stay.
  ls -1dt "$cache"/[0-9a-f]* 2>/dev/null | tail -n +5 | xargs -r rm -rf
}
if from_cache; then
  exit 0
fi
update_sources

# Every out-of-date library starts as soon as the ones it links are built; after
# a failure nothing new starts.
declare -A pid_of=() done_=()
for entry in "${libs[@]}"; do
  read -r name _ <<<"$entry"
  [ -n "${stale[$name]:-}" ] || done_[$name]=1
done
running=0
failed=""
while [ ${#done_[@]} -lt ${#libs[@]} ]; do
  if [ -z "$failed" ]; then
    for entry in "${libs[@]}"; do
      read -r name _ <<<"$entry"
      [ -z "${done_[$name]:-}" ] && [ -z "${pid_of[$name]:-}" ] || continue
      ready=1
      for dep in ${links[$name]}; do [ -n "${done_[$dep]:-}" ] || ready=0; done
      [ $ready -eq 1 ] || continue
      build_lib "$name" "${package[$name]}" &
      pid_of[$name]=$!
      running=$((running + 1))
    done
  fi
  [ $running -gt 0 ] || break
  finished=""
  status=0
  wait -n -p finished || status=$?
  running=$((running - 1))
  for name in "${!pid_of[@]}"; do
    if [ "${pid_of[$name]}" = "$finished" ]; then
      unset "pid_of[$name]"
      if [ $status -eq 0 ]; then done_[$name]=1; else failed=$name; fi
    fi
  done
done
# The ones that were running when one failed have finished too.
[ -z "$failed" ] || exit 1
rm -f "$deps/stamps/"*.next
echo "web-deps: the wasm32 libraries are in ${prefix#"$root"/}"
to_cache
