#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time (default 60 s each), with
# AddressSanitizer and UndefinedBehaviorSanitizer. Crash inputs land in
# build-fuzz/crashes/; copy them into fuzz/regressions/<target>/ once fixed,
# where the test suite replays them.
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/setup.sh
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
fi
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTU_FUZZ=ON -DVANTU_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target patternReaderFuzzer commandLineFuzzer
mkdir -p build-fuzz/crashes
for target in patternReader commandLine; do
  work="build-fuzz/corpus/$target"
  mkdir -p "$work"
  echo "fuzzing $target for ${seconds}s" >&2
  build-fuzz/fuzz/${target}Fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build-fuzz/crashes/$target-" "$work" "fuzz/corpus/$target" "fuzz/regressions/$target"
done
