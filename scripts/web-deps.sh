#!/usr/bin/env bash
# Builds the C libraries the game links for WebAssembly, from the Debian source
# packages of exactly the versions the desktop build links, into
# build-web/deps/prefix (include/, lib/*.a, lib/pkgconfig/).
#
# Each library is built once: a stamp in build-web/deps/stamps names the version
# built; its log is build-web/deps/logs/<library>.log. Everything is compiled with
# -pthread (the game's loader thread stays a thread, so every object needs atomics
# and bulk memory) and -O2.
#
# Usage: scripts/web-deps.sh [--env]
#   --env   print the environment (as shell exports) that builds against the prefix
# TONEFALL_JOBS sets make's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build-web/deps
prefix=$deps/prefix

print_env() {
  cat <<EOF
export NODE_PATH=/usr/share/nodejs
export EM_PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
EOF
}
case "${1:-}" in
  --env) print_env; exit 0 ;;
  -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
  "") ;;
  *) echo "web-deps: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# The desktop's packages first: their installed versions are the ones rebuilt here.
scripts/install-deps.sh
web_packages=(emscripten autotools-dev dpkg-dev libmp3lame0)
missing=()
for p in "${web_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "web-deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Debian's emscripten runs on the system's Node, which finds emscripten's own
# JavaScript modules (acorn, terser) only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs

# deb-src entries for every configured suite that has none yet, beside the
# configured ones (deb822 stanzas and one-line entries alike), with the same
# keys. Running it again adds nothing.
add_deb_src() {
  local have out822 outlist
  have=$(apt-get indextargets --format '$(CREATED_BY) $(REPO_URI) $(RELEASE) $(SOURCESENTRY)' |
    awk '$1 == "Sources" && $4 !~ /tonefall-deb-src/ { u = $2; sub(/\/$/, "", u); print u " " $3 }' | sort -u)
  out822=$(mktemp)
  outlist=$(mktemp)
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    case "$f" in *tonefall-deb-src*) continue ;; esac
    HAVE="$have" awk '
      BEGIN { n = split(ENVIRON["HAVE"], l, "\n"); for (i = 1; i <= n; i++) have[l[i]] = 1 }
      function flush(   i, k, out, ns, s, nu, u, keep) {
        if (nlines == 0) return
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no") {
          nu = split(uris, u, /[ \t]+/); ns = split(suites, s, /[ \t]+/); keep = ""
          for (i = 1; i <= ns; i++) {
            if (s[i] == "") continue
            for (k = 1; k <= nu; k++) {
              if (u[k] == "") continue
              x = u[k]; sub(/\/$/, "", x)
              if (!((x " " s[i]) in have)) { keep = keep " " s[i]; break }
            }
          }
          if (keep != "") {
            printf "Types: deb-src\n"
            for (i = 1; i <= nlines; i++) {
              if (line[i] ~ /^Types:/ || line[i] ~ /^#/) continue
              if (line[i] ~ /^Suites:/) { printf "Suites:%s\n", keep; continue }
              print line[i]
            }
            print ""
          }
        }
        nlines = 0; types = ""; enabled = ""; uris = ""; suites = ""
      }
      /^[ \t]*$/ { flush(); next }
      {
        line[++nlines] = $0
        if ($0 ~ /^Types:/) { types = $0; sub(/^Types:[ \t]*/, "", types) }
        if ($0 ~ /^Enabled:/) { enabled = tolower($2) }
        if ($0 ~ /^URIs:/) { uris = $0; sub(/^URIs:[ \t]*/, "", uris) }
        if ($0 ~ /^Suites:/) { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
      }
      END { flush() }' "$f" >>"$out822"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    case "$f" in *tonefall-deb-src*) continue ;; esac
    HAVE="$have" awk '
      BEGIN { n = split(ENVIRON["HAVE"], l, "\n"); for (i = 1; i <= n; i++) have[l[i]] = 1 }
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        u = $i; sub(/\/$/, "", u)
        if (!((u " " $(i + 1)) in have)) { sub(/^deb/, "deb-src"); print }
      }' "$f" >>"$outlist"
  done
  local changed=0
  install_list() { # temp file, target
    if [ -s "$1" ]; then
      if ! cmp -s "$1" "$2"; then $sudo cp "$1" "$2" && $sudo chmod 644 "$2" && changed=1; fi
    elif [ -e "$2" ]; then
      $sudo rm -f "$2" && changed=1
    fi
    rm -f "$1"
  }
  install_list "$out822" /etc/apt/sources.list.d/tonefall-deb-src.sources
  install_list "$outlist" /etc/apt/sources.list.d/tonefall-deb-src.list
  # A source index may still be missing after a fresh add or a cleaned cache.
  if [ $changed -eq 1 ] || ! apt-get indextargets --format '$(CREATED_BY) $(FILENAME)' |
    awk '$1 == "Sources" { print $2 }' | while read -r p; do ls "$p"* >/dev/null 2>&1 || exit 1; done; then
    echo "web-deps: updating the package lists for the source entries"
    $sudo apt-get update -qq
  fi
}

jobs=${TONEFALL_JOBS:-$(nproc)}
mkdir -p "$deps/src" "$deps/logs" "$deps/stamps" "$prefix/include" "$prefix/lib/pkgconfig"
export EM_PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
# Every object must carry atomics and bulk memory: the game links with pthreads.
web_cflags="-O2 -pthread"
web_cppflags="-I$prefix/include"
web_ldflags="-pthread -L$prefix/lib"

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

# Extracts source package $1 at version $2 (with Debian's patches applied) into
# $deps/src and prints its folder. When the archive no longer serves that exact
# version, the newest one of the same upstream release that it serves stands in,
# with a warning.
fetch_source() {
  local src=$1 want=$2 log=$deps/logs/$current.log
  local ver dir
  for ver in "$want" $(apt-cache showsrc "$src" 2>/dev/null |
    awk -v p="$src" '/^Package:/ { n = $2 } /^Version:/ && n == p { print $2 }' |
    while read -r v; do [ "${v%-*}" = "${want%-*}" ] && [ "$v" != "$want" ] && echo "$v"; done | sort -Vr -u); do
    dir=$deps/src/$src-${ver#*:}
    if [ ! -f "$dir/.extracted" ]; then
      download_source "$src" "$ver" "$dir" >>"$log" 2>&1 || continue
    fi
    if [ "$ver" != "$want" ]; then
      echo "web-deps: warning: the archive no longer serves $src $want; built $ver of the same upstream release" >&2
    fi
    echo "$dir"
    return
  done
  fail "apt-get source found no $src $want (nor another of upstream ${want%-*})"
}
download_source() { # source package, version, folder to extract into
  local src=$1 ver=$2 dir=$3
  local dl=$deps/src/download/$src-${ver#*:}
  rm -rf "$dl" "$dir"
  mkdir -p "$dl"
  # The archive may lack an upstream signature (.asc) that the .dsc lists; every
  # other file is still checked against the .dsc's SHA-256 sums below.
  (cd "$dl" && apt-get source --download-only -q "$src=$ver") || true
  local dsc
  dsc=$(ls "$dl"/*.dsc 2>/dev/null | head -1)
  [ -n "$dsc" ] || return 1
  awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc" |
    while read -r sum file; do
      case "$file" in *.asc) [ -e "$dl/$file" ] || continue ;; esac
      echo "$sum  $file"
    done >"$dl/SHA256SUMS"
  (cd "$dl" && sha256sum --quiet -c SHA256SUMS) || return 1
  dpkg-source --no-check -x "$dsc" "$dir" || return 1
  rm -rf "$dl"
  touch "$dir/.extracted"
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
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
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
      --enable-static --disable-shared \
      CFLAGS="$web_cflags" CXXFLAGS="$web_cflags" CPPFLAGS="$web_cppflags" LDFLAGS="$web_ldflags" "$@"
  ) >>"$log" 2>&1 || fail "configure"
  (cd "$srcdir" && emmake make -j "$jobs" && emmake make install) >>"$log" 2>&1 || fail "build"
}

# Builds library $1 (named as its source package) from the source of the version
# that binary package $2 was built from, unless the stamp says it is built.
build_lib() {
  local name=$1 pkg=$2 ver srcdir
  current=$name
  ver=$(source_version "$pkg")
  [ -n "$ver" ] || fail "the desktop package $pkg is not installed"
  local stamp
  stamp="$ver $web_cflags $(find "$root/scripts/web-patches" -name "$name-*.patch" -exec cat {} + | sha256sum | cut -c1-16)"
  if [ "$(cat "$deps/stamps/$name" 2>/dev/null)" = "$stamp" ]; then return; fi
  : >"$deps/logs/$name.log"
  echo "web-deps: building $name $ver for wasm32"
  srcdir=$(fetch_source "$name" "$ver")
  # Our own fixes for wasm, once per extracted tree.
  local patch
  for patch in "$root"/scripts/web-patches/"$name"-*.patch; do
    [ -e "$patch" ] || continue
    [ -e "$srcdir/.applied-${patch##*/}" ] && continue
    patch -d "$srcdir" -p1 -N <"$patch" >>"$deps/logs/$name.log" 2>&1 || fail "patch ${patch##*/} does not apply"
    touch "$srcdir/.applied-${patch##*/}"
  done
  "build_$name" "$srcdir"
  echo "$stamp" >"$deps/stamps/$name"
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

add_deb_src
# Each after what it links.
build_lib zlib zlib1g-dev
build_lib libpng1.6 libpng-dev
build_lib freetype libfreetype-dev
build_lib libogg libogg-dev
build_lib libvorbis libvorbis-dev
build_lib flac libflac-dev
build_lib opus libopus-dev
build_lib mpg123 libmpg123-dev
build_lib lame libmp3lame0
build_lib libsndfile libsndfile1-dev
build_lib libsoxr libsoxr-dev
echo "web-deps: the wasm32 libraries are in ${prefix#$root/}"
