#!/usr/bin/env bash
# scripts/fresh-check.sh [FOLDER]: the README's two commands on a fresh machine.
#
# Builds a minimal Debian 12 (debootstrap --variant=minbase bookworm, with this
# machine's apt sources as they are) in FOLDER (default /tmp/tonefall-fresh),
# clones the committed tree into it and runs, in the README's order and in one
# clone, scripts/play.sh and then scripts/test.sh. Then it makes the Debian
# package there, installs it with apt on the same fresh system and runs the
# installed game from another folder. Needs root and the package mirror; not
# part of CI. Uncommitted changes are not checked: commit first.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
root=${1:-/tmp/tonefall-fresh}

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: needs root (debootstrap and chroot)" >&2
  exit 2
fi
if ! command -v debootstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

# The first Debian mirror this machine uses.
mirror=$(grep -hs -E '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list |
  grep -v -- '-security' | grep -o -E 'https?://[^ ]+' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

unmount_all() {
  for r in "$root" "$root-pristine"; do
    for m in dev/pts dev proc sys; do
      mountpoint -q "$r/$m" 2>/dev/null && umount -l "$r/$m" || true
    done
  done
}
trap unmount_all EXIT

unmount_all
rm -rf "$root"
echo "== debootstrap minbase bookworm from $mirror into $root"
start=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }

# This machine's apt sources and fetch settings, as they are.
rm -f "$root/etc/apt/sources.list"
cp -a /etc/apt/sources.list "$root/etc/apt/" 2>/dev/null || true
for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && cp -a "$f" "$root/etc/apt/sources.list.d/"
done
for f in /etc/apt/apt.conf.d/*; do
  grep -qs '^Acquire::' "$f" && cp -a "$f" "$root/etc/apt/apt.conf.d/"
done
cp -a /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# A second copy stays untouched until the package is installed into it, so that
# the package's declared dependencies are all it gets.
pristine=$root-pristine
rm -rf "$pristine"
cp -a "$root" "$pristine"

mount_system() {
  mount -t proc proc "$1/proc"
  mount -t sysfs sys "$1/sys"
  mount --bind /dev "$1/dev"
  mount --bind /dev/pts "$1/dev/pts"
}
mount_system "$root"

# The committed tree only: a clone, with the remote pointing nowhere.
mkdir -p "$root/home/player"
git clone -q --no-local "$repo" "$root/home/player/tonefall"
git -C "$root/home/player/tonefall" remote remove origin

in_chroot() {
  in_system "$root" "$1"
}
in_system() {
  chroot "$1" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "$2"
}

echo "== scripts/play.sh (no display: headless with the autoplayer)"
in_chroot 'cd /home/player/tonefall && scripts/play.sh'
echo "== scripts/test.sh"
if ! in_chroot 'cd /home/player/tonefall && scripts/test.sh' >"$root.test.log" 2>&1; then
  tail -n 60 "$root.test.log"
  echo "fresh-check: scripts/test.sh failed (whole log: $root.test.log)" >&2
  exit 1
fi
grep -E '^(== |[0-9]+% tests passed|Total Test time)' "$root.test.log"

echo "== the Debian package, installed with apt on the untouched fresh system and run from another folder"
in_chroot 'cd /home/player/tonefall/build && cpack -G DEB >/dev/null'
deb=$(cd "$root/home/player/tonefall/build" && ls tonefall_*.deb)
cp "$root/home/player/tonefall/build/$deb" "$pristine/tmp/"
mount_system "$pristine"
in_system "$pristine" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/$deb >/dev/null &&
  mkdir -p /tmp/elsewhere && cd /tmp/elsewhere && command -v tonefall && tonefall --version &&
  tonefall --headless --autoplay --frames 600 --screenshot 600:shot.png && test -s shot.png &&
  echo \"installed $deb ran headless: \$(stat -c %s shot.png) byte screenshot\" &&
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tonefall >/dev/null && hash -r && ! command -v tonefall &&
  echo 'removed again'"
echo "fresh-check: passed in $(($(date +%s) - start)) s"
