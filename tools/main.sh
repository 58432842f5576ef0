#!/usr/bin/env bash
# Builds the release programs and runs the main job: with a display and no
# arguments the desktop program movanta; otherwise the conversion program
# (the generated sample without arguments, the given command line with them).
#
# The build runs in the repository (whatever the current folder); the
# programs run in the caller's current folder, so relative input and output
# names, a relative --tasks file and two-pass logs are the caller's.
#
# MOVANTA_BUILD_DIR  the build tree (default: build/release of the repository)
# MOVANTA_SKIP_BUILD set to 1: no build step, the programs already built in
#                    that tree run as they are (the tests use this)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${MOVANTA_BUILD_DIR:-$repo/build/release}"
skip="${MOVANTA_SKIP_BUILD:-0}"
build_targets() {
    [ "$skip" = 1 ] && return 0
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVANTA_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" "$@"
}
if [ $# -eq 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    build_targets --target movanta
    exec "$build/bin/movanta"
fi
build_targets
if [ $# -eq 0 ]; then
    "$build/tools/movanta-convert"
    echo "No display here: the desktop program starts with a display (DISPLAY or WAYLAND_DISPLAY set):" \
         "bash tools/main.sh, or build/release/bin/movanta; under a virtual screen: xvfb-run bash tools/main.sh"
    exit 0
fi
exec "$build/tools/movanta-convert" "$@"
