#!/usr/bin/env bash
# scripts/arm64-check.sh [--chroot DIR]
#
# Cross-builds everything for arm64 (engine, audio kit, game, launcher, tests,
# benchmarks) into build-arm64/ and runs the tests under qemu-aarch64; then plays
# 900 autoplayed frames with the arm64 game and with an x86-64 build of the same
# tree and compares the two traces (the bundled song, and the same song as 16-bit
# PCM, whose traces must be equal byte for byte). Installs
# what it needs: the arm64 architecture, Debian's arm64 -dev packages side by side
# (multiarch), the cross compiler, qemu-user and the arm64 JDK.
#
# It never changes an installed package: every install is simulated first and
# refused if it would upgrade or remove anything. On a machine whose installed
# packages are older than the archive (multiarch needs the same version of a
# library for both architectures) run it with --chroot DIR: it makes a fresh
# Debian 12 in DIR (debootstrap, this machine's Debian apt sources), copies the
# working tree in and runs itself there.
#
# ARM64_JOBS sets the parallel build and test jobs (default: the number of cores).
# Not part of CI: it takes long on two cores.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ARM64_JOBS:-$(nproc)}
build=build-arm64
started=$SECONDS

log() { echo "arm64-check: $*"; }
die() {
    echo "arm64-check: $*" >&2
    exit 1
}

# --- packages: which, and how they go in -----------------------------------
. "$here/scripts/lib.sh"
sudo=$tf_sudo
export DEBIAN_FRONTEND=noninteractive
host_arch=$(dpkg --print-architecture)

# The native build's own lists (scripts/install-deps.sh), so that the two cannot
# drift: its tools run on the build host, its libraries are installed for arm64.
mapfile -t native_tools < <("$here/scripts/install-deps.sh" --list tools)
mapfile -t native_libraries < <("$here/scripts/install-deps.sh" --list libraries)
# The host's libraries too, for the x86-64 build whose trace the arm64 one must
# match; and what the cross build adds: the cross compiler, the emulator, the
# host's javac (class files are compiled here), git to copy the tree.
host_packages=(
    "${native_tools[@]}" "${native_libraries[@]}"
    git file xfonts-base
    crossbuild-essential-arm64 qemu-user qemu-user-static
    "openjdk-17-jdk-headless:$host_arch"
)
arm64_packages=("${native_libraries[@]/%/:arm64}")


# Installs the packages after a simulation shows that no installed package would
# be upgraded, downgraded or removed. Until arm64 is an architecture of this
# machine the simulation reads package lists of its own, so that a refusal
# leaves the machine exactly as it was.
safe_install() {
    local want
    mapfile -t want < <(tf_missing "$@")
    [ ${#want[@]} -gt 0 ] || return 0
    local opts=() sim_dir=""
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        sim_dir=$(mktemp -d)
        mkdir -p "$sim_dir/lists/partial" "$sim_dir/cache/archives/partial"
        opts=(-o "Dir::State::Lists=$sim_dir/lists" -o "Dir::Cache=$sim_dir/cache"
            -o "APT::Architectures::=$host_arch" -o "APT::Architectures::=arm64" -o APT::Sandbox::User=root)
    fi
    tf_apt "${opts[@]}" update -qq
    local sim changes
    local sim_ok=1
    sim=$($sudo apt-get "${opts[@]}" install -s --no-install-recommends "${want[@]}" 2>&1) || sim_ok=0
    [ -z "$sim_dir" ] || rm -rf "$sim_dir"
    [ $sim_ok = 1 ] || die "apt-get cannot install ${want[*]}: $sim"
    # "Inst NAME [OLD] (NEW ...)" changes the version of an installed package.
    changes=$(grep -E '^(Remv |Inst [^ ]+ \[)' <<<"$sim" || true)
    if [ -n "$changes" ]; then
        echo "$changes" | head -20 >&2
        die "installing ${want[*]} would change $(wc -l <<<"$changes") installed packages (first ones above); nothing done.
Run the check in a fresh chroot instead: $0 --chroot /some/empty/dir"
    fi
    log "installing: ${want[*]}"
    if printf '%s\n' "${want[@]}" | grep -q ':arm64$' && ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $sudo dpkg --add-architecture arm64
        tf_apt update -qq
    fi
    tf_apt install -y -qq --no-install-recommends "${want[@]}" >/dev/null
}

# --- a fresh Debian 12 to run in -------------------------------------------
run_in_chroot() {
    local root=$1
    safe_install debootstrap
    if [ ! -f "$root/etc/debian_version" ]; then
        log "debootstrap bookworm into $root"
        debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 ||
            die "debootstrap failed, see $root.debootstrap.log"
    fi
    # This machine's Debian sources (with the security updates), nothing else.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
        rm -f "$root/etc/apt/sources.list"
    else
        grep -h '^deb .*debian' /etc/apt/sources.list >"$root/etc/apt/sources.list"
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"

    # The working tree as git sees it (committed and new files), without build folders.
    local dest=$root/root/tonefall
    mkdir -p "$dest"
    git -C "$here" ls-files -z --cached --others --exclude-standard |
        (cd "$here" && tar --null -T - -cf -) | tar -xf - -C "$dest"

    mounted=()
    cleanup() {
        local i
        # A process just ended may still hold a mount for a moment.
        for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
            umount "${mounted[i]}" 2>/dev/null || { sleep 2 && umount -l "${mounted[i]}"; } || true
        done
    }
    trap cleanup EXIT
    local m
    for m in proc sys dev dev/pts dev/shm; do
        mountpoint -q "/$m" || continue
        mkdir -p "$root/$m"
        if ! mountpoint -q "$root/$m"; then
            mount --bind "/$m" "$root/$m"
            # Private, so that nothing done in the chroot reaches the host's mounts.
            mount --make-private "$root/$m"
            mounted+=("$root/$m")
        fi
    done
    log "running in the chroot $root"
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        ARM64_JOBS="$jobs" ARM64_IN_CHROOT=1 bash /root/tonefall/scripts/arm64-check.sh
    log "logs: $dest/$build/arm64-*.log"
}

case "${1:-}" in
    -h | --help) tf_help "$0"; exit 0 ;;
esac
if [ "${1:-}" = "--chroot" ]; then
    [ -n "${2:-}" ] || die "usage: $0 [--chroot DIR]"
    [ "$(id -u)" -eq 0 ] || die "--chroot needs root"
    run_in_chroot "$(realpath -m "$2")"
    exit 0
fi
[ $# -eq 0 ] || die "usage: $0 [--chroot DIR]"

# --- packages ---------------------------------------------------------------
if [ "${ARM64_IN_CHROOT:-}" = 1 ]; then
    # The chroot is a fresh system of our own: bring it level with the security
    # updates first, so that each arm64 library matches its host half's version.
    apt-get update -qq
    apt-get dist-upgrade -y -qq >/dev/null
fi
# Both lists at once, so that nothing is installed unless all of it can be.
safe_install "${host_packages[@]}" "${arm64_packages[@]}"
log "packages ready ($((SECONDS - started)) s)"

# --- build ------------------------------------------------------------------
cd "$here"
# Always from scratch, so that every file is compiled and its warnings counted.
rm -rf "$build" && mkdir -p "$build"
t0=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" \
    -DTONEFALL_TESTS=ON -DTONEFALL_BENCH=ON >"$build/arm64-configure.log" 2>&1 ||
    die "configure failed, see $build/arm64-configure.log"
cmake --build "$build" -j "$jobs" >"$build/arm64-build.log" 2>&1 || {
    tail -40 "$build/arm64-build.log" >&2
    die "build failed, see $build/arm64-build.log"
}
warnings=$(grep -c 'warning:' "$build/arm64-build.log" || true)
log "built in $((SECONDS - t0)) s, $warnings compiler warnings"
grep 'warning:' "$build/arm64-build.log" | sort -u | head -20 || true
file "$build/lib/libtonefall.so" 2>/dev/null || true
# The Debian package must say arm64, not the build host's architecture.
package_result=passed
if (cd "$build" && cpack -G DEB >arm64-cpack.log 2>&1); then
    deb=$(ls "$build"/tonefall_*.deb | head -1)
    arch=$(dpkg-deb -f "$deb" Architecture)
    log "package: $(basename "$deb"), Architecture: $arch"
    [ "$arch" = arm64 ] || package_result=failed
else
    tail -5 "$build/arm64-cpack.log"
    package_result=failed
fi

# --- tests ------------------------------------------------------------------
t0=$SECONDS
summary=$build/arm64-summary.txt
tests_log=$build/arm64-tests.log
overall=0
# Window tests need a display; xvfb-run gives the run its own.
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build" --no-tests=error --output-on-failure -j "$jobs" >"$tests_log" 2>&1 || overall=1
tail -n 25 "$tests_log"
# Per test program: which program each test runs (ctest -N -V names its command),
# then the outcome lines of the run.
ctest --test-dir "$build" -N -V 2>/dev/null |
    awk '/Test command:/ { gsub(/"/, ""); for (i = 1; i <= NF; i++) if ($i ~ /\/bin\/[^\/]+_test$/) { n = split($i, p, "/"); prog = p[n] } }
         /^ *Test +#[0-9]+: / { sub(/^ *Test +#[0-9]+: /, ""); print $1, prog }' >"$build/arm64-test-programs.txt"
awk 'NR == FNR { prog[$1] = $2; next }
     /Test +#[0-9]+: / {
         line = $0; sub(/.*Test +#[0-9]+: /, "", line); split(line, w, " ")
         p = (w[1] in prog) ? prog[w[1]] : "?"; seen[p] = 1
         if (line ~ /Passed/) ok[p]++; else if (line ~ /Skipped/) skip[p]++; else bad[p]++
         if (match(line, /[0-9.]+ sec/)) secs[p] += substr(line, RSTART, RLENGTH - 4)
     }
     END { for (p in seen) printf "%-26s %4d passed %3d failed %3d skipped %8.1f s (test time)\n", p, ok[p], bad[p], skip[p], secs[p] }' \
    "$build/arm64-test-programs.txt" "$tests_log" | sort >"$summary"
cat "$summary"
log "tests ran in $((SECONDS - t0)) s; whole check $((SECONDS - started)) s"
log "summary in $build/arm64-summary.txt, logs in $build/arm64-*.log"
echo "Debian package (cpack, Architecture arm64): $package_result" | tee -a "$summary"
[ "$package_result" = passed ] || overall=1

# --- the same run on both machines ------------------------------------------
# A headless run is the same wherever it runs. Played from 16-bit PCM, the arm64
# game's trace of 900 autoplayed frames must be the x86-64 game's byte for byte.
# The bundled Ogg Vorbis song goes through the system's decoder, built for each
# machine with its own float code: its samples, and so the loudness ("sum") each
# frame sees, may differ in the last bit or two; every other field must be equal.
t0=$SECONDS
native=$build/x86-64
trace_result=failed
# Equal but for "sum", and each "sum" within a millionth of the other.
traces_agree() {
    cmp -s <(sed -E 's/"sum":[^,]*,//' "$1") <(sed -E 's/"sum":[^,]*,//' "$2") &&
        paste -d ' ' <(grep -o '"sum":[^,]*' "$1" | cut -d: -f2) <(grep -o '"sum":[^,]*' "$2" | cut -d: -f2) |
        awk '{ d = $1 - $2; m = $1 < 0 ? -$1 : $1; if (d < 0) d = -d; if (d > 1e-6 * m + 1e-9) bad++ }
             END { exit bad > 0 }'
}
if cmake -S . -B "$native" -G Ninja -DTONEFALL_TESTS=OFF -DTONEFALL_BENCH=OFF >"$build/arm64-x86-64-build.log" 2>&1 &&
    cmake --build "$native" -j "$jobs" >>"$build/arm64-x86-64-build.log" 2>&1; then
    run=(--headless --autoplay --frames 900)
    # The emulator the tests ran under: the toolchain's qemu, with the multiarch root
    # that this check installs the arm64 libraries into. (The toolchain's emulator
    # line is no cache entry, and a grep that finds nothing would end the script.)
    qemu=$(sed -n 's/^TONEFALL_QEMU_AARCH64:[A-Z]*=//p' "$build/CMakeCache.txt")
    qemu="${qemu:-qemu-aarch64} -L /"
    wav=$build/song-s16.wav
    # shellcheck disable=SC2086
    if "$native/bin/tonefall" --headless --autoplay --frames 1000 --audio-out "$wav" >"$build/arm64-trace.log" 2>&1 &&
        $qemu "$build/bin/tonefall" "${run[@]}" --trace "$build/trace-arm64.jsonl" >>"$build/arm64-trace.log" 2>&1 &&
        "$native/bin/tonefall" "${run[@]}" --trace "$build/trace-x86-64.jsonl" >>"$build/arm64-trace.log" 2>&1 &&
        $qemu "$build/bin/tonefall" "${run[@]}" --trace "$build/trace-pcm-arm64.jsonl" "$wav" >>"$build/arm64-trace.log" 2>&1 &&
        "$native/bin/tonefall" "${run[@]}" --trace "$build/trace-pcm-x86-64.jsonl" "$wav" >>"$build/arm64-trace.log" 2>&1; then
        if ! cmp -s "$build/trace-pcm-arm64.jsonl" "$build/trace-pcm-x86-64.jsonl"; then
            echo "from 16-bit PCM:"
            diff "$build/trace-pcm-x86-64.jsonl" "$build/trace-pcm-arm64.jsonl" | head -4
        elif ! traces_agree "$build/trace-arm64.jsonl" "$build/trace-x86-64.jsonl"; then
            echo "the bundled song:"
            diff "$build/trace-x86-64.jsonl" "$build/trace-arm64.jsonl" | head -4
        else
            trace_result=passed
        fi
    else
        tail -5 "$build/arm64-trace.log"
    fi
else
    tail -20 "$build/arm64-x86-64-build.log"
fi
echo "900 autoplayed frames, arm64 trace = x86-64 trace (byte for byte from PCM, the bundled song's loudness to 1e-6): $trace_result ($((SECONDS - t0)) s)" | tee -a "$summary"
[ "$trace_result" = passed ] || overall=1
exit $overall
