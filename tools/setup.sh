#!/usr/bin/env bash
# Installs everything the build, the tests and the program need on Debian 12.
# Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
PKGS=(
    cmake ninja-build g++ pkg-config git file
    libgtest-dev libgmock-dev googletest
    libavutil-dev libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev
    libswscale-dev libswresample-dev ffmpeg
    libsdl2-dev libsoundtouch-dev libmediainfo0v5
    clang-format locales
    qt6-base-dev libx11-dev libcurl4-openssl-dev openssl
    fonts-liberation2 fonts-wqy-microhei xvfb xauth xdotool
    python3
)
missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
