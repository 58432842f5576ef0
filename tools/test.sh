#!/usr/bin/env bash
# Checks that the set-up's packages install together, builds every test under
# AddressSanitizer + UndefinedBehaviorSanitizer and the threaded platform,
# engine, media and transcoder tests under ThreadSanitizer, runs them all with ctest, and
# checks that no binary links the libraries loaded at run time. Prints each
# stage's time at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
# ctest runs more tests at once than there are cores: most window and
# program tests wait on their X server, timers and child processes more than
# they compute (on two cores a quarter of the CPU time is left idle at
# ctest -j 2).
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}
# intercept_tls_get_addr=0: the leak checker of clang 14 misreads glibc
# 2.36's dynamic TLS blocks of loaded libraries ("Tracer caught signal 11"
# at exit, DTLS at a garbage address: engine_OptCommonTest failed 28 of 40
# runs four at once on two cores); static TLS and stacks are still scanned.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The players choose their sound output as on a user's machine without a
# sound server (no device: the picture clock leads); the tests that need a
# device name one themselves (dummy or disk).
unset SDL_AUDIODRIVER

# stage <name> <command...>: runs the command and keeps its wall time and the
# CPU time (user + sys) of everything it ran; the table is printed at the end,
# also when a stage fails.
STAGES=()
TIMES_FILE=$(mktemp)
children_cpu() {
    # Sets CPU to the user + sys seconds of this shell's finished children:
    # the second line of `times` (run here, not in a subshell), e.g. "1m2.500s 0m3.250s".
    times > "$TIMES_FILE"
    CPU=$(sed -n 2p "$TIMES_FILE" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%.1f", t }')
}
stage() {
    local name=$1; shift
    local t0 c0 rc=0
    t0=$(date +%s.%N); children_cpu; c0=$CPU
    "$@" || rc=$?
    children_cpu
    STAGES+=("$(awk -v n="$name" -v t0="$t0" -v t1="$(date +%s.%N)" -v c0="$c0" -v c1="$CPU" \
                 'BEGIN { printf "%-30s wall %7.1f s   cpu %7.1f s", n, t1 - t0, c1 - c0 }')")
    return $rc
}
report() {
    if [ -n "${TSAN_PID:-}" ] && kill -0 "$TSAN_PID" 2>/dev/null; then kill -- "-$TSAN_PID" 2>/dev/null || true; fi
    # The failures once more, short, at the end of the log.
    python3 tools/failure-digest.py build/asan build/tsan || true
    echo "stage times (wall; cpu = user + sys of the stage's processes):"
    local line
    for line in "${STAGES[@]}"; do echo "  $line"; done
    children_cpu
    echo "  total cpu: $CPU s"
    rm -f "$TIMES_FILE"
}
# The digest reads ctest's lists of failed tests: none is left from an
# earlier run.
rm -f build/asan/Testing/Temporary/LastTestsFailed*.log build/tsan/Testing/Temporary/LastTestsFailed*.log
trap report EXIT

tsan_ctest() {  # <suppression file> <label regex>
    TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/tools/$1" \
        ctest --test-dir build/tsan -j "$JOBS" --output-on-failure --timeout 300 -L "$2"
}

stage "setup check" bash tools/check-setup.sh
# Helpers of one folder's files with the same name clash in the unity build
# below, or silently pick each other's overloads: they are listed first.
stage "unity clash check" python3 tools/unity-clashes.py
# The C++ files keep the format of .clang-format (clang-format -i on a file
# mends it).
format_check() {
    git ls-files '*.cpp' '*.h' | xargs -P "$JOBS" -n 20 clang-format --dry-run -Werror --style=file
}
stage "format check" format_check
# No function of the project's own code runs over 200 lines.
stage "long function check" bash tools/check-long-functions.sh

# The compiler: clang 14 with lld compiles and links the sanitized trees in
# about half the CPU time of g++ 12 with ld.bfd. COMPILER=gcc builds with g++
# instead (CMake configures a tree made with the other compiler afresh).
COMPILER=${COMPILER:-clang}
case "$COMPILER" in
    clang) TOOLCHAIN_EXE_LINK=-fuse-ld=lld
           TOOLCHAIN=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
                      -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld) ;;
    gcc) TOOLCHAIN_EXE_LINK=
         TOOLCHAIN=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
                    -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_SHARED_LINKER_FLAGS=) ;;
    *) echo "COMPILER must be clang or gcc, not '$COMPILER'" >&2; exit 2 ;;
esac
# Unity build: each library and test program compiles its files in batches
# (CMakeLists.txt, MOVANTA_UNITY_BUILD); UNITY=OFF compiles file by file.
TOOLCHAIN+=(-DMOVANTA_UNITY_BUILD="${UNITY:-ON}")
# The ASan tree's programs are linked at a fixed address (-no-pie): a
# position-independent test program has a million relocations for the
# loader to apply at every start (a fifth of the 0.9 s of CPU time a test
# program takes to start and end without running a case; the program and
# its tools start hundreds of times more). The code is compiled as before
# and AddressSanitizer checks it alike.
ASAN_EXE_LINK="${TOOLCHAIN_EXE_LINK:-} -no-pie"
# Line tables only (-g1): the sanitizers' reports still name every function
# and line, and the objects are half the size (a faster build and link).
asan_build() {
    cmake -S . -B build/asan -G Ninja "${TOOLCHAIN[@]}" -DCMAKE_EXE_LINKER_FLAGS="$ASAN_EXE_LINK" \
          -DCMAKE_BUILD_TYPE=Debug -DMOVANTA_SANITIZE=address \
          -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null &&
    cmake --build build/asan -j "$JOBS"
}
# Under ThreadSanitizer only the test programs of the threaded folders (and of
# those only the files that start threads: tests/CMakeLists.txt), at -O1 with
# line tables only: it compiles in two thirds of the time of -O2 -g and its
# reports still name every function and line.
tsan_build() {
    cmake -S . -B build/tsan -G Ninja "${TOOLCHAIN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVANTA_SANITIZE=thread \
          "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null &&
    cmake --build build/tsan -j "$JOBS" --target movanta_tests_platform movanta_tests_engine movanta_tests_media movanta_tests_transcoder
}

stage "asan configure+build" asan_build
# The ThreadSanitizer tree builds while the ASan tests run, at idle priority
# (SCHED_IDLE): it gets only the CPU time that the tests leave unused, so the
# tests run as fast as without it. OVERLAP=0 builds it after the tests.
TSAN_LOG=build/tsan-build.log
if [ "${OVERLAP:-1}" != 0 ]; then
    mkdir -p build
    # A process group of its own (job control on for the start), so that a
    # failing run stops the whole build (report).
    set -m
    ( t0=$(date +%s); rc=0
      chrt --idle -p 0 "$BASHPID" >/dev/null || echo "chrt failed: the build runs at normal priority"
      tsan_build || rc=$?
      echo "the ThreadSanitizer build took $(( $(date +%s) - t0 )) s from the start of the asan tests"
      exit $rc ) < /dev/null > "$TSAN_LOG" 2>&1 &
    TSAN_PID=$!
    set +m
fi
stage "asan tests" ctest --test-dir build/asan -j "$TEST_JOBS" --output-on-failure --timeout 300

tsan_wait() {
    local rc=0
    wait "$TSAN_PID" || rc=$?
    [ "$rc" = 0 ] || { cat "$TSAN_LOG"; echo "the ThreadSanitizer build failed" >&2; }
    tail -n 1 "$TSAN_LOG"
    return $rc
}
if [ "${OVERLAP:-1}" != 0 ]; then
    stage "tsan build (rest after the asan tests)" tsan_wait
else
    stage "tsan configure+build" tsan_build
fi
# The media tests (player threads) too, with the libraries' own threads left
# out. They run beside the others: their players wait on the clock most of
# the time (FFBasePlayTest alone took 48 s of wall time and 10 s of CPU).
tsan_tests() {
    local media_log=build/tsan-media-tests.log rc=0 media_rc=0 media_pid
    tsan_ctest tsan-media.supp '^media$' > "$media_log" 2>&1 &
    media_pid=$!
    tsan_ctest tsan-engine.supp '^(platform|engine|transcoder)$' || rc=$?
    wait "$media_pid" || media_rc=$?
    echo "--- the media tests:"
    cat "$media_log"
    [ "$rc" = 0 ] && [ "$media_rc" = 0 ]
}
stage "tsan tests (platform, engine, transcoder, media)" tsan_tests

# The binaries load FFmpeg, SDL2 and SoundTouch at run time and link none of them.
stage "link check" bash tools/check-no-link.sh build/asan
