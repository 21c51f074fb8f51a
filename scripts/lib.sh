# What every script here shares; sourced, never run.

# sudo when not root, for the commands that change the system.
tf_sudo=""
if [ "$(id -u)" -ne 0 ]; then tf_sudo="sudo"; fi

# Prints the script's help: the comment block under its first line.
tf_help() { # script
  awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$1"
}

tf_installed() { # package
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Prints the packages of the list that are not installed, one a line.
tf_missing() { # packages...
  local p
  for p in "$@"; do tf_installed "$p" || echo "$p"; done
}

# apt-get update, once a run.
tf_updated=0
tf_update() {
  [ $tf_updated -eq 1 ] && return 0
  $tf_sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  tf_updated=1
}

# Installs the packages of the list that are missing, after one apt-get update;
# says which, prefixed by the calling script's name. Another apt-get at work
# (unattended upgrades, another script) is waited for rather than failed on.
tf_install() { # who, packages...
  local who=$1; shift
  local want
  mapfile -t want < <(tf_missing "$@")
  [ ${#want[@]} -gt 0 ] || return 0
  echo "$who: installing ${want[*]}"
  tf_update
  DEBIAN_FRONTEND=noninteractive $tf_sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${want[@]}" >/dev/null
}
