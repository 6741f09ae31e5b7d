#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests and runs the whole test suite; then builds the tests
# that exercise threads, child processes and file parsers with the address and undefined-behaviour sanitizers and
# runs them again, and builds the tests that run work on several threads with the thread sanitizer and runs them a
# third time (QM_SANITIZER_TESTS=0 skips both sanitizer passes).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
export QT_QPA_PLATFORM=offscreen
# QM_JOBS caps the parallel builds and test runs on a shared machine.
jobs=${QM_JOBS:-$(nproc)}

build=${QM_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900

# The Debian package, built and checked from the outside (unpacked, run, linted) where the Debian tools are.
if command -v dpkg-deb >/dev/null; then
    cmake --build "$build" --target package >/dev/null
    bash tests/package/check-package.sh "$(ls -t "$build"/package/quilvane-murelo_*.deb | head -n 1)"
fi

if [ "${QM_SANITIZER_TESTS:-1}" != 0 ]; then
    # Each pass builds the target that collects its programs and runs the cases of its label; both come from the
    # same option of qm_add_test (cmake/QuilvaneMurelo.cmake), so no list of programs is kept here. A program the
    # pass does not build stands in CTest as one placeholder named *_NOT_BUILT, which carries no label.
    sanitized=${QM_SANITIZER_BUILD_DIR:-build-sanitize}
    cmake -S . -B "$sanitized" -DCMAKE_BUILD_TYPE=Debug -DQM_BUILD_TESTS=ON -DQM_SANITIZE=address,undefined >/dev/null
    cmake --build "$sanitized" -j"$jobs" --target qm_sanitize_tests
    # tests/lsan.supp holds the leak reports about libraries the sanitizer cannot see into (each with its reason).
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
        UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$sanitized" --output-on-failure -j"$jobs" --timeout 900 -L '^sanitize$'

    # The thread sanitizer cannot share a build with the address sanitizer. Its programs run conversions, waits and
    # stores on threads of their own: the worker's loop, jobs, cycle and requests, the converter library and its
    # audio engine, the facts cache, the settings store and the registry, the error window acting on the worker's
    # lists while they change, and the suite host's message log and sinks drained by its timer thread.
    threaded=${QM_THREAD_SANITIZER_BUILD_DIR:-build-tsan}
    cmake -S . -B "$threaded" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON -DQM_SANITIZE=thread >/dev/null
    cmake --build "$threaded" -j"$jobs" --target qm_thread_sanitize_tests
    # tests/tsan.supp holds the reports about code the sanitizer cannot see into (each with its reason).
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
        ctest --test-dir "$threaded" --output-on-failure -j"$jobs" --timeout 900 -L '^tsan$'
fi
