#!/usr/bin/env bash
# scripts/fresh-check.sh [FOLDER]: the README's two commands on a fresh machine.
#
# Builds a minimal Debian 12 (debootstrap --variant=minbase bookworm, with this
# machine's apt sources as they are) in FOLDER (default /tmp/tonefall-fresh),
# clones the committed tree into it and runs, in the README's order and in one
# clone, scripts/play.sh and then scripts/test.sh. Then it makes the Debian
# package there and runs lintian on it, installs it with apt into a second,
# untouched fresh system and checks the installed game: headless from /, in a
# window on an X server of this machine, `man tonefall`, appstreamcli, and that
# `apt remove --purge` leaves none of its files. Needs root and the package
# mirror; not part of CI. Uncommitted changes are not checked: commit first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
case "${1:-}" in
  -h | --help) tf_help "$0"; exit 0 ;;
esac
repo=$(pwd)
root=${1:-/tmp/tonefall-fresh}

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: needs root (debootstrap and chroot)" >&2
  exit 2
fi
tf_install fresh-check debootstrap xvfb

# The first Debian mirror this machine uses.
mirror=$(grep -hs -E '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list |
  grep -v -- '-security' | grep -o -E 'https?://[^ ]+' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

xvfb_pid=
unmount_all() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  for r in "$root" "$root-pristine"; do
    for m in tmp/.X11-unix dev/pts dev proc sys; do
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
# And the certificate authorities this machine adds to Debian's, which a new machine
# of its kind has too: the package registries may be reached through them.
extra_cas=
if ls /usr/local/share/ca-certificates/*.crt >/dev/null 2>&1; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin bash -c \
    'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ca-certificates >/dev/null && update-ca-certificates >/dev/null' ||
    { echo "fresh-check: cannot add this machine's certificate authorities to the fresh system" >&2; exit 1; }
  # Node takes its own list unless told.
  extra_cas="NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt"
fi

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
  chroot "$1" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 $extra_cas \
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

echo "== the Debian package, and lintian on it"
in_chroot 'cd /home/player/tonefall/build && cpack -G DEB >/dev/null'
deb=$(cd "$root/home/player/tonefall/build" && ls tonefall_*.deb)
lint=$(in_chroot "lintian --no-tag-display-limit /home/player/tonefall/build/$deb 2>/dev/null") || true
if [ -n "$lint" ]; then
  echo "$lint"
  echo "fresh-check: lintian reports tags on $deb" >&2
  exit 1
fi
echo "lintian: no tags on $deb"

echo "== installed with apt on the untouched fresh system"
cp "$root/home/player/tonefall/build/$deb" "$pristine/tmp/"
mount_system "$pristine"
in_system "$pristine" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/$deb >/dev/null &&
  dpkg-query -L tonefall >/tmp/tonefall.files && useradd -m player"
# The game runs as a user does: a login shell, whose PATH has /usr/games.
as_player() {
  in_system "$pristine" "runuser -l player -c $(printf %q "$1")"
}

echo "== the installed game, headless from /"
as_player "cd / && command -v tonefall && tonefall --version &&
  tonefall --headless --autoplay --frames 600 --screenshot 600:/tmp/shot.png && test -s /tmp/shot.png &&
  echo \"headless from /: \$(stat -c %s /tmp/shot.png) byte screenshot\""

# An X server of this machine; the fresh system reaches it through its socket
# folder, and gets nothing installed for it, so the package's dependencies must
# be all that a window needs.
echo "== the installed game in a window"
display=
for n in $(seq 90 130); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "fresh-check: no free X display number" >&2; exit 1; }
Xvfb ":$display" -nolisten tcp -screen 0 1280x1024x24 >"$root.xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
mkdir -p "$pristine/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$pristine/tmp/.X11-unix"
as_player "cd / && DISPLAY=:$display tonefall --autoplay --frames 120 2>/tmp/window.log; status=\$?
  cat /tmp/window.log; echo \"window under Xvfb: exit \$status\"; test \$status -eq 0"
umount -l "$pristine/tmp/.X11-unix"
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=

echo "== man and appstreamcli see it"
in_system "$pristine" "set -eo pipefail
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq man-db appstream >/dev/null
  runuser -l player -c 'MANWIDTH=80 man tonefall' >/tmp/man.txt
  head -n 4 /tmp/man.txt
  grep -q '^EXIT STATUS' /tmp/man.txt && grep -q '^FILES' /tmp/man.txt
  appstreamcli refresh-cache --force >/dev/null 2>&1 || true
  appstreamcli get org.tonefall.Tonefall >/tmp/appstream.txt
  head -n 4 /tmp/appstream.txt
  grep -q 'Identifier: org.tonefall.Tonefall' /tmp/appstream.txt"

echo "== apt remove --purge leaves nothing of the package"
in_system "$pristine" "DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq tonefall >/dev/null &&
  ! runuser -l player -c 'command -v tonefall' && ! dpkg -s tonefall >/dev/null 2>&1 &&
  left=\$(while read -r f; do
    if [ -L \"\$f\" ] || [ -f \"\$f\" ]; then echo \"\$f\";
    elif [ -d \"\$f\" ] && ! dpkg-query -S \"\$f\" >/dev/null 2>&1; then echo \"\$f/\"; fi
  done </tmp/tonefall.files) && if [ -n \"\$left\" ]; then echo \"left behind:\"; echo \"\$left\"; exit 1; fi &&
  echo \"purged: none of its \$(wc -l </tmp/tonefall.files) paths is left\""
echo "fresh-check: passed in $(($(date +%s) - start)) s"
