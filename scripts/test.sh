#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests and runs the whole test suite; then builds the tests
# that exercise threads, child processes and file parsers with the address and undefined-behaviour sanitizers and
# runs them again (QM_SANITIZER_TESTS=0 skips that second pass).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

build=${QM_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900

if [ "${QM_SANITIZER_TESTS:-1}" != 0 ]; then
    sanitized=${QM_SANITIZER_BUILD_DIR:-build-sanitize}
    targets=(test_registry test_platform test_audio_engine test_tag_handler test_basstessaro test_directory_finder
             test_worker_jobs test_worker_cycle)
    cmake -S . -B "$sanitized" -DCMAKE_BUILD_TYPE=Debug -DQM_BUILD_TESTS=ON -DQM_SANITIZE=address,undefined >/dev/null
    cmake --build "$sanitized" -j"$jobs" --target "${targets[@]}"
    # Only the programs built above carry the label.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$sanitized" --output-on-failure -j"$jobs" --timeout 900 \
        -L sanitize
fi
