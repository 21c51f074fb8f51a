#!/usr/bin/env bash
# Installs the Debian packages Tonefall needs to build, run and test.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libsdl2-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libfreetype-dev libpng-dev libsndfile1-dev libsoxr-dev
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth zip fonts-texgyre
  libx11-dev desktop-file-utils shared-mime-info libglib2.0-bin
  pulseaudio pulseaudio-utils
  clang libclang-rt-14-dev
  clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
