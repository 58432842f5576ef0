#!/usr/bin/env bash
# Checks the Debian package on a fresh Debian 12 (bookworm): a clean chroot
# made with debootstrap (kept and reused as a pristine copy), the package
# installed into a throw-away copy of it with apt-get, the way a user
# installs it, then the installed programs started:
#   - movanta-convert -version, and a conversion read back with ffprobe;
#   - movanta without a display: its message and status 1;
#   - movanta under Xvfb: its home window shows, and no picture is missing.
# Slow (a Debian base system, then the package's dependencies from the
# mirror): run by hand after making the package, not by the test run.
#
#   sudo bash tools/check-debian-package.sh build/release/movanta_*_amd64.deb [pristine-chroot]
#
# The pristine chroot defaults to /var/tmp/movanta-bookworm; the mirror is
# $MOVANTA_DEBIAN_MIRROR (default http://deb.debian.org/debian). Needs root,
# debootstrap (apt-get install debootstrap) and the mirror.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 movanta_<version>_amd64.deb [pristine-chroot]" >&2
    exit 2
fi
DEB=$(realpath "$1")
PRISTINE=${2:-/var/tmp/movanta-bookworm}
MIRROR=${MOVANTA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
if [ "$(id -u)" != 0 ]; then
    echo "$0: needs root (debootstrap, chroot, mounts)" >&2
    exit 2
fi
command -v debootstrap >/dev/null || { echo "$0: debootstrap is missing (apt-get install debootstrap)" >&2; exit 2; }

if [ ! -x "$PRISTINE/usr/bin/apt-get" ]; then
    echo "== making a Debian 12 base system in $PRISTINE"
    debootstrap --variant=minbase bookworm "$PRISTINE" "$MIRROR"
fi

WORK=$(mktemp -d /var/tmp/movanta-debcheck.XXXXXX)
XVFB_PID=""
cleanup() {
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
    for m in "$WORK/dev/pts" "$WORK/dev" "$WORK/proc"; do
        mountpoint -q "$m" && umount -l "$m" || true
    done
    rm -rf --one-file-system "$WORK"
}
trap cleanup EXIT
echo "== copying the base system into $WORK"
cp -a "$PRISTINE/." "$WORK/"
mount -t proc proc "$WORK/proc"
mount --bind /dev "$WORK/dev"
mount --bind /dev/pts "$WORK/dev/pts"
cp /etc/resolv.conf "$WORK/etc/resolv.conf"
echo "deb $MIRROR bookworm main" > "$WORK/etc/apt/sources.list"
echo "deb $MIRROR bookworm-updates main" >> "$WORK/etc/apt/sources.list"
echo "deb http://security.debian.org/debian-security bookworm-security main" >> "$WORK/etc/apt/sources.list"
cp "$DEB" "$WORK/tmp/"
in_root() { chroot "$WORK" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

echo "== apt-get install ./$(basename "$DEB")"
in_root apt-get update -qq
in_root sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$(basename "$DEB")"
in_root dpkg -s movanta | sed -n '/^Version/p;/^Depends/p'

fail=0
check() { # check <what> <command...>
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

echo "== movanta-convert"
in_root movanta-convert -version 2>&1 | sed -n 1p  # reads it all: a closed pipe would stop the program
check "movanta-convert -h exits 0" in_root sh -c 'movanta-convert -h >/dev/null 2>&1'
check "movanta-convert converts" in_root sh -c 'cd /tmp && movanta-convert -y -nostdin -loglevel error \
    -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a aac out.mp4 &&
    test "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 out.mp4 | tr "\n" " ")" = "mpeg4 aac "'

echo "== movanta without a display"
set +e
msg=$(in_root movanta 2>&1)
rc=$?
set -e
echo "$msg" | head -2
check "movanta without a display exits 1 with its message" test "$rc" = 1 -a -n "$(echo "$msg" | grep 'no display')"

echo "== movanta under Xvfb (xvfb and x11-utils added for the check only)"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xvfb xauth x11-utils >/dev/null'
chroot "$WORK" env -i PATH=/usr/bin:/bin Xvfb :7 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
sleep 3
in_root mkdir -p -m 700 /tmp/user/run
# In a session of its own, so that the program and its children end by
# their process group.
setsid chroot "$WORK" env -i PATH=/usr/bin:/bin HOME=/tmp/user XDG_RUNTIME_DIR=/tmp/user/run DISPLAY=:7 \
    LANG=C.UTF-8 SDL_AUDIODRIVER=dummy sh -c 'movanta > /tmp/user/stderr 2>&1' &
PROGRAM=$!
shown=0
# The home window: 600 x 720, of the desktop file's window class (the
# splash before it has the same name but its own size).
for _ in $(seq 1 180); do
    if in_root sh -c 'DISPLAY=:7 xwininfo -root -tree 2>/dev/null |
                      grep -q "\"Movanta\": (\"movanta\" \"Movanta\")  600x720"'; then
        shown=1
        break
    fi
    sleep 1
done
check "the installed movanta shows its home window" test "$shown" = 1
in_root sh -c 'DISPLAY=:7 xwininfo -root -tree 2>/dev/null | grep "\"Movanta\"" | head -3' || true
kill -- -"$PROGRAM" 2>/dev/null || true
wait "$PROGRAM" 2>/dev/null || true
check "no picture is missing" sh -c "! grep -q 'is missing' '$WORK/tmp/user/stderr'"
head -5 "$WORK/tmp/user/stderr" || true

if [ "$fail" = 0 ]; then echo "== the package installs and runs on Debian 12"; else echo "== FAILED"; fi
exit "$fail"
