#!/usr/bin/env bash
# Builds the release programs and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVANTA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
exec build/release/tools/movanta-convert "$@"
