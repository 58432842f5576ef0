#!/usr/bin/env bash
# Builds the release programs and runs the main job: with a display and no
# arguments the desktop program movanta; otherwise the conversion program
# (the generated sample without arguments, the given command line with them).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVANTA_TESTS=OFF >/dev/null
if [ $# -eq 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    cmake --build build/release -j "$(nproc)" --target movanta
    exec build/release/bin/movanta
fi
cmake --build build/release -j "$(nproc)"
if [ $# -eq 0 ]; then
    build/release/tools/movanta-convert
    echo "No display here: the desktop program starts with a display (DISPLAY or WAYLAND_DISPLAY set):" \
         "bash tools/main.sh, or build/release/bin/movanta; under a virtual screen: xvfb-run bash tools/main.sh"
    exit 0
fi
exec build/release/tools/movanta-convert "$@"
