#!/usr/bin/env bash
# Installs everything the build, the tests and the program need on Debian 12.
# Safe to run again; never removes a package (apt-get --no-remove).
#   bash tools/setup.sh          install what is missing
#   bash tools/setup.sh --list   print the whole package list, one a line
#                                (tools/check-setup.sh checks that it installs together)
# MOVANTA_DPKG_ADMINDIR (default /var/lib/dpkg) names the dpkg database that
# "installed" means, so that the check can ask about other machines.
set -euo pipefail
ADMINDIR=${MOVANTA_DPKG_ADMINDIR:-/var/lib/dpkg}
PKGS=(
    cmake ninja-build g++ pkg-config git file
    libgtest-dev libgmock-dev googletest
    libavutil-dev libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev
    libswscale-dev libswresample-dev ffmpeg
    libsdl2-dev libsoundtouch-dev libmediainfo0v5
    clang-format universal-ctags locales
    qt6-base-dev libx11-dev openssl
    qt6-image-formats-plugins
    fonts-liberation2 fonts-wqy-microhei xvfb xauth xdotool
    python3
    yt-dlp
)
# GNU time: the benchmark's peak memory and CPU figures (tools/bench.sh).
PKGS+=(time)
# Qt's own translations (its file, save and folder dialogs in the chosen
# language).
PKGS+=(qt6-translations-l10n)
# Qt's readers of TIFF, TGA, WebP and WBMP pictures (the watermark window's
# pictures).
PKGS+=(qt6-image-formats-plugins)
# OpenSSL's libcrypto headers: the download agent's signature check (Ed25519).
PKGS+=(libssl-dev)
# The test build's compiler and linker (tools/test.sh): clang 14 with its
# sanitizer run-times, and lld.
PKGS+=(clang-14 libclang-rt-14-dev lld-14)
# The validators of the installed desktop file and metainfo (the install
# test), and xprop for the installed windows' class and icon.
PKGS+=(desktop-file-utils appstream x11-utils)
installed() {
    dpkg-query --admindir="$ADMINDIR" -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
# libcurl's headers: the flavours conflict with one another and any of them
# builds the web helpers, so the one already installed stays; else OpenSSL's.
CURL_DEV=libcurl4-openssl-dev
for flavour in libcurl4-openssl-dev libcurl4-gnutls-dev libcurl4-nss-dev; do
    if installed "$flavour"; then CURL_DEV=$flavour; break; fi
done
PKGS+=("$CURL_DEV")

if [ "${1:-}" = --list ]; then
    printf '%s\n' "${PKGS[@]}"
    exit 0
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
missing=()
for p in "${PKGS[@]}"; do
    installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}"
fi
