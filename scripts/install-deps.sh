#!/usr/bin/env bash
# Installs the Debian packages Tonefall needs to build, run and test.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libsdl2-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libgl1 libglx-mesa0
  libfreetype-dev libpng-dev libsndfile1-dev libsoxr-dev
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth zip fonts-texgyre
  libx11-dev desktop-file-utils shared-mime-info libglib2.0-bin
  pulseaudio pulseaudio-utils xdotool openbox
  clang libclang-rt-14-dev
  clang-format
  lintian appstream man-db
  locales
)
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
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
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -ne 0 ]; then
  $sudo apt-get update -qq
fi
java=$(newer_java)
if [ -n "$java" ] && ! installed "$java"; then
  missing+=("$java")
fi
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
