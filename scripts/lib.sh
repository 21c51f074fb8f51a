# What every script here shares; sourced, never run.

# sudo when not root, for the commands that change the system.
tf_sudo=""
if [ "$(id -u)" -ne 0 ]; then tf_sudo="sudo"; fi

# Prints the script's help: the comment block under its first line.
tf_help() { # script
  awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$1"
}

# A package is there once configured; triggers that another package has yet to run
# for it (man-db's index, say, while another apt-get is at work) change nothing.
tf_installed() { # package
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -Eq '^install ok (installed|triggers-pending|triggers-awaited)$'
}

# Prints the packages of the list that are not installed, one a line.
tf_missing() { # packages...
  local p
  for p in "$@"; do tf_installed "$p" || echo "$p"; done
}

# apt-get with its arguments, waiting for another apt-get at work (unattended
# upgrades, another script) rather than failing on it: DPkg::Lock::Timeout covers
# dpkg's lock only, and apt-get fails at once on the package lists' lock (update)
# or the downloads' lock (install), so a refusal for a lock is tried again every
# 2 s, for at most 900 s like dpkg's. Its messages are apt's in English, which
# that check reads.
tf_apt() { # apt-get arguments...
  local err rc waited=0
  err=$(mktemp)
  while true; do
    rc=0
    $tf_sudo env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@" 2>"$err" || rc=$?
    if [ $rc -ne 0 ] && grep -q '^E: Could not get lock' "$err" && [ $waited -lt 900 ]; then
      [ $waited -gt 0 ] || echo "apt-get: $(grep -m1 '^E: Could not get lock' "$err" | sed 's/^E: //'); waiting" >&2
      sleep 2
      waited=$((waited + 2))
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return $rc
  done
}

# apt-get update, once a run.
tf_updated=0
tf_update() {
  [ $tf_updated -eq 1 ] && return 0
  tf_apt update -qq
  tf_updated=1
}

# Installs the packages of the list that are missing, after one apt-get update;
# says which, prefixed by the calling script's name. Another apt-get at work is
# waited for (tf_apt).
tf_install() { # who, packages...
  local who=$1; shift
  local want
  mapfile -t want < <(tf_missing "$@")
  [ ${#want[@]} -gt 0 ] || return 0
  echo "$who: installing ${want[*]}"
  tf_update
  tf_apt install -y -qq "${want[@]}" >/dev/null
}
