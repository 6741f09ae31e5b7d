#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests and runs the whole test suite; then builds the tests
# that exercise threads, child processes and file parsers with the address and undefined-behaviour sanitizers and
# runs them again, and builds the tests that run work on several threads with the thread sanitizer and runs them a
# third time (QM_SANITIZER_TESTS=0 skips both sanitizer passes).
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
    targets=(test_settings_store test_platform test_file_system test_audio_engine test_tag_handler test_basstessaro
             test_directory_scanner test_facts_cache test_worker_jobs test_worker_cycle test_update test_blandro
             test_trace_log test_suite_files test_blandro_runner test_tag_block_fuzz test_sample_conversion test_playlist_writer
             test_audio_checksum test_audio_common)
    cmake -S . -B "$sanitized" -DCMAKE_BUILD_TYPE=Debug -DQM_BUILD_TESTS=ON -DQM_SANITIZE=address,undefined >/dev/null
    cmake --build "$sanitized" -j"$jobs" --target "${targets[@]}"
    # Only the programs built above carry the label.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$sanitized" --output-on-failure -j"$jobs" --timeout 900 \
        -L sanitize

    # The thread sanitizer cannot share a build with the address sanitizer. These programs run conversions, waits
    # and stores on threads of their own: the worker's loop, jobs, cycle and requests, the converter library and
    # its audio engine, the facts cache, the settings store and the registry, the error window acting on the
    # worker's lists while they change, and the suite host's message log and sinks drained by its timer thread.
    threaded=${QM_THREAD_SANITIZER_BUILD_DIR:-build-tsan}
    targets=(test_worker_loop test_worker_jobs test_worker_cycle test_worker_requests test_audio_engine
             test_basstessaro test_facts_cache test_application_settings test_settings_store test_error_window_threads
             test_trace_log test_converter_core)
    cmake -S . -B "$threaded" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON -DQM_SANITIZE=thread >/dev/null
    cmake --build "$threaded" -j"$jobs" --target "${targets[@]}"
    # Only the programs built above have cases; every other program stands as one placeholder named *_NOT_BUILT.
    # tests/tsan.supp holds the reports about code the sanitizer cannot see into (each with its reason).
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
        ctest --test-dir "$threaded" --output-on-failure -j"$jobs" --timeout 900 -E '_NOT_BUILT$'
fi
