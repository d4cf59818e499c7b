#!/usr/bin/env bash
# Builds everything and runs the whole test suite: an optimised build, then a
# check of the Debian package, a run of the workflow through SLURM on a one-node cluster, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; last, the tests of the
# threaded code (the search, the block sort) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
CMAKE_ARGS="-DVANTU_TESTS=ON -DVANTU_SANITIZE=OFF -DVANTU_TSAN=OFF" bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)")
bash scripts/package-check.sh build  # the Debian package installed with dpkg, run, and removed
bash scripts/pip-check.sh  # the Python module built with pip and python3 -m build, installed into fresh venvs
bash scripts/slurm-check.sh build  # the workflow through its SLURM profile on a one-node cluster
CMAKE_ARGS="-DVANTU_TESTS=ON -DVANTU_SANITIZE=ON -DVANTU_TSAN=OFF" \
  bash scripts/build.sh build-sanitize vantu vantu-index vantu-find vantu-pcr vantu_unit_tests vantu_cli_tests seenLedger_standalone
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)")
CMAKE_ARGS="-DVANTU_TESTS=ON -DVANTU_SANITIZE=OFF -DVANTU_TSAN=ON" \
  bash scripts/build.sh build-tsan vantu vantu-index vantu-find vantu-pcr vantu_unit_tests vantu_cli_tests seenLedger_standalone
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$(nproc)")
