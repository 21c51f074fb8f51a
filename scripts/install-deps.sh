#!/usr/bin/env bash
# Installs the Debian packages Tonefall needs to build, run and test.
#
# Usage: scripts/install-deps.sh [--list tools|libraries]
#   --list tools       print the build machine's tools, one a line
#   --list libraries   print the libraries, headers and JDK the build links, one a
#                      line (the arm64 check installs these for arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
# What runs on the build machine: compilers, build and test tools.
tools=(
  cmake ninja-build g++ pkg-config
  xvfb xauth zip fonts-texgyre
  desktop-file-utils shared-mime-info libglib2.0-bin
  pulseaudio pulseaudio-utils xdotool openbox
  clang libclang-rt-14-dev
  clang-format
  lintian appstream man-db dpkg-dev
  locales python3
)
# What the game and its tests link, and the Java VM they start.
libraries=(
  libsdl2-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libgl1 libglx-mesa0
  libfreetype-dev libpng-dev libsndfile1-dev libsoxr-dev
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev
)
case "${1:-}" in
  --list)
    case "${2:-}" in
      tools) printf '%s\n' "${tools[@]}" ;;
      libraries) printf '%s\n' "${libraries[@]}" ;;
      *) echo "install-deps: --list takes tools or libraries (try --help)" >&2; exit 2 ;;
    esac
    exit 0 ;;
  -h | --help) tf_help "$0"; exit 0 ;;
  "") ;;
  *) echo "install-deps: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac
packages=("${tools[@]}" "${libraries[@]}")
# The launcher runs with any Java from 17 up, and the tests try every one installed:
# the newest OpenJDK that the archive offers beside 17, when it offers one.
newer_java() {
  for v in 25 21; do
    if apt-cache policy "openjdk-$v-jre-headless" 2>/dev/null | grep -q 'Candidate: [0-9]'; then
      echo "openjdk-$v-jre-headless"
      return
    fi
  done
}
# The archive's offer is read from fresh lists only when something is missing anyway.
if [ -n "$(tf_missing "${packages[@]}")" ]; then tf_update; fi
java=$(newer_java)
if [ -n "$java" ]; then packages+=("$java"); fi
tf_install install-deps "${packages[@]}"
