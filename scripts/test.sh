#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised build,
# then a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
CMAKE_ARGS="-DVANTU_TESTS=ON -DVANTU_SANITIZE=OFF" bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)")
CMAKE_ARGS="-DVANTU_TESTS=ON -DVANTU_SANITIZE=ON" bash scripts/build.sh build-sanitize vantu vantu-index vantu_tests seenLedger_standalone
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)")
