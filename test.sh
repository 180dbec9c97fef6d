#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
twk_install_packages
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTWK_SANITIZE=ON -DTWK_WERROR=ON -DTWK_BUILD_TESTS=ON -DTWK_BUILD_BENCH=ON
cmake --build build-test -j2
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-test
ctest -j2 --output-on-failure --timeout 600
