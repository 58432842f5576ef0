#!/usr/bin/env bash
# Checks that the whole package list of tools/setup.sh installs together on
# Debian 12 in one apt-get run without removing anything (apt-get -s: nothing
# is changed), whatever is already installed: on this machine as it stands, on
# a fresh machine (no package installed), and on this machine with each
# libcurl -dev flavour installed instead of the one it has (the flavours
# conflict: the set-up must keep the installed one).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# apt needs the package lists: fetch them when missing or older than a week.
lists=/var/lib/apt/lists
if ! compgen -G "$lists/*_Packages*" >/dev/null ||
   [ -n "$(find "$lists" -maxdepth 1 -name '*_Packages*' -mtime +7 -print -quit)" ]; then
    $SUDO apt-get update -qq
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# simulate <label> <dpkg admin dir>: the set-up's list for that machine, at once.
failed=0
simulate() {
    local label=$1 admindir=$2 out
    local -a pkgs
    mapfile -t pkgs < <(MOVANTA_DPKG_ADMINDIR=$admindir bash tools/setup.sh --list)
    if ! out=$(apt-get -s -o Dir::State::status="$admindir/status" install \
                   --no-install-recommends --no-remove "${pkgs[@]}" 2>&1); then
        printf '%s\n' "$out" | grep -E '^(E:| )' || true
        echo "set-up check: the package list does not install together on $label"
        failed=1
    elif printf '%s\n' "$out" | grep '^Remv'; then
        echo "set-up check: installing the package list removes packages on $label"
        failed=1
    fi
}

# The stanza of <package> as dpkg records an installed one (no archive fields).
installed_stanza() {
    apt-cache show "$1" | awk 'NR == 1 { print; print "Status: install ok installed"; next }
        /^$/ { exit } /^(Filename|Size|MD5sum|SHA[0-9]+|Description-md5):/ { next } { print }'
    echo
}

simulate "this machine" /var/lib/dpkg

mkdir -p "$tmp/fresh"
: > "$tmp/fresh/status"
simulate "a fresh machine" "$tmp/fresh"

declare -A runtime=([libcurl4-openssl-dev]=libcurl4 [libcurl4-gnutls-dev]=libcurl3-gnutls)
for flavour in libcurl4-openssl-dev libcurl4-gnutls-dev; do
    dir=$tmp/$flavour
    mkdir -p "$dir"
    # This machine's packages without any libcurl -dev flavour, then this one.
    awk 'BEGIN { RS = ""; ORS = "\n\n" } !/^Package: libcurl4-(openssl|gnutls|nss)-dev\n/' \
        /var/lib/dpkg/status > "$dir/status"
    installed_stanza "$flavour" >> "$dir/status"
    if ! dpkg-query -W -f='${Status}' "${runtime[$flavour]}" 2>/dev/null | grep -q "install ok installed"; then
        installed_stanza "${runtime[$flavour]}" >> "$dir/status"
    fi
    simulate "a machine with $flavour" "$dir"
done

if [ "$failed" != 0 ]; then exit 1; fi
echo "set-up check: the package list installs together (this machine, a fresh one, either libcurl -dev flavour)"
