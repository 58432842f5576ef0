#!/usr/bin/env bash
# Builds every test under AddressSanitizer + UndefinedBehaviorSanitizer and the
# engine tests under ThreadSanitizer, and runs them all with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOVANTA_SANITIZE=address >/dev/null
cmake --build build/asan -j "$JOBS"
ctest --test-dir build/asan -j "$JOBS" --output-on-failure --timeout 300

# Under ThreadSanitizer only the test programs that run there are built.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVANTA_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$JOBS" --target movanta_tests_platform movanta_tests_engine movanta_tests_media
TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/tools/tsan-engine.supp" \
    ctest --test-dir build/tsan -j "$JOBS" --output-on-failure --timeout 300 -L '^(platform|engine)$'
# The media tests (player threads) too, with the libraries' own threads left out.
TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/tools/tsan-media.supp" \
    ctest --test-dir build/tsan -j "$JOBS" --output-on-failure --timeout 300 -L '^media$'

# The binaries load FFmpeg, SDL2 and SoundTouch at run time and link none of them.
bash tools/check-no-link.sh build/asan
