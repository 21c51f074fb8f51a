#!/usr/bin/env bash
# How the scripts meet another apt-get at work (scripts/lib.sh): a package whose
# triggers are still to run counts as installed, and an update that finds the
# package lists locked waits for the lock instead of failing at once, as apt-get
# alone does. The lists are a folder of the test's own, with no sources, so
# nothing is fetched and the machine's apt state is not touched.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
  echo "apt_lock_test: skipped: needs root (apt-get update)"
  exit 0
fi
. scripts/lib.sh
dir=$(mktemp -d)
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$dir"' EXIT
fail() { echo "apt_lock_test: $*" >&2; exit 1; }

# Which dpkg states count as installed.
mkdir -p "$dir/dpkg/updates" "$dir/dpkg/info"
entry() { # name status [extra field]
  printf 'Package: %s\nStatus: %s\nMaintainer: nobody <nobody@example.org>\nArchitecture: all\nVersion: 1\nDescription: test\n' "$1" "$2"
  [ -z "${3:-}" ] || printf '%s\n' "$3"
  echo
}
{
  entry fake-installed "install ok installed"
  entry fake-triggered "install ok triggers-pending" "Triggers-Pending: fake-index"
  entry fake-awaiting "install ok triggers-awaited" "Triggers-Awaited: fake-installed"
  entry fake-half "install ok half-configured"
  entry fake-unpacked "install ok unpacked"
  entry fake-removed "deinstall ok config-files"
} >"$dir/dpkg/status"
missing=$(DPKG_ADMINDIR=$dir/dpkg tf_missing fake-installed fake-triggered fake-awaiting fake-half fake-unpacked fake-removed fake-unknown | tr '\n' ' ')
[ "$missing" = "fake-half fake-unpacked fake-removed fake-unknown " ] || fail "missing: '$missing'"

# An update while another process holds the lists' lock.
mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/parts"
: >"$dir/sources.list"
cat >"$dir/apt.conf" <<CONF
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
Dir::Etc::sourcelist "$dir/sources.list";
Dir::Etc::sourceparts "$dir/parts";
CONF
export APT_CONFIG=$dir/apt.conf
# apt's own lock (fcntl), held until the file "release" appears.
python3 - "$dir/lists/lock" "$dir/release" <<'PY' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[1] + ".held", "w").close()
while not os.path.exists(sys.argv[2]):
    time.sleep(0.05)
PY
holder=$!
until [ -e "$dir/lists/lock.held" ]; do kill -0 "$holder" || fail "the lock holder ended"; sleep 0.05; done
# apt-get alone fails, DPkg::Lock::Timeout or not: that is what is waited out.
if apt-get -o DPkg::Lock::Timeout=900 update -qq 2>"$dir/plain.err"; then fail "apt-get update ran under a held lock"; fi
grep -q 'Could not get lock' "$dir/plain.err" || fail "apt-get failed otherwise: $(cat "$dir/plain.err")"
tf_update >"$dir/update.out" 2>&1 &
update=$!
until grep -q 'waiting' "$dir/update.out"; do
  kill -0 "$update" 2>/dev/null || { wait "$update" || true; fail "tf_update ended under the held lock: $(cat "$dir/update.out")"; }
  sleep 0.1
done
touch "$dir/release"
wait "$holder"
holder=""
wait "$update" || fail "tf_update failed once the lock was free: $(cat "$dir/update.out")"
echo "apt_lock_test: passed"
