#!/usr/bin/env bash
# The deb-src entries that scripts/web-deps.sh reads source packages from, made
# from a machine's apt sources: one-line entries and deb822 stanzas alike, the
# same archive and suite once even when both forms list it (apt refuses two
# entries with different forms of one key), disabled stanzas and entries of older
# versions of the script left out, inline keys kept whole; and apt reads the result.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/etc/sources.list.d" "$dir/lists/partial" "$dir/cache"
cat >"$dir/etc/sources.list" <<'SOURCES'
# the same archive as the deb822 file, in the other form
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian/ bookworm main contrib
deb-src http://deb.debian.org/debian bookworm main
deb [trusted=yes] http://example.org/extra stable main # a comment
SOURCES
cat >"$dir/etc/sources.list.d/debian.sources" <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://off.example.org/debian
Suites: bookworm
Components: main
Enabled: no

# a stanza with a key of its own
Types: deb deb-src
URIs: http://inline.example.org/debian
Suites: sid
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGKb
 -----END PGP PUBLIC KEY BLOCK-----
SOURCES
echo 'deb http://old.example.org/ y z' >"$dir/etc/sources.list.d/tonefall-deb-src.list"
cat >"$dir/apt.conf" <<CONF
Dir::Etc::sourcelist "$dir/etc/sources.list";
Dir::Etc::sourceparts "$dir/etc/sources.list.d";
CONF
APT_CONFIG=$dir/apt.conf scripts/web-deps.sh --deb-src >"$dir/deb-src.sources"
cat >"$dir/expected" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main contrib non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://example.org/extra
Suites: stable
Components: main
Trusted: yes

Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://inline.example.org/debian
Suites: sid
Components: main
Signed-By: 
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGKb
 -----END PGP PUBLIC KEY BLOCK-----

SOURCES
if ! diff -u "$dir/expected" "$dir/deb-src.sources"; then
  echo "deb_src_test: the deb-src entries differ (above)" >&2
  exit 1
fi
apt-get -o "Dir::Etc::SourceList=$dir/deb-src.sources" -o Dir::Etc::SourceParts=- \
  -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" indextargets >/dev/null ||
  { echo "deb_src_test: apt cannot read the deb-src entries" >&2; exit 1; }
echo "deb_src_test: passed"
