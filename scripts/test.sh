#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
build=${QM_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 900
