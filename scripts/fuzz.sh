#!/usr/bin/env bash
# Runs each libFuzzer target, with AddressSanitizer and UndefinedBehaviorSanitizer,
# until it has made RUNS executions or SECONDS have passed (defaults: a million
# runs or 20 minutes), and prints each target's executions, speed and coverage.
# Crash inputs land in build-fuzz/crashes/; copy them into fuzz/regressions/<target>/
# once fixed, where the test suite replays them.
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET [RUNS [TARGET ...]]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-1200}"
runs="${2:-1000000}"
shift 2 || shift $# || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(patternReader commandLine findPatterns recordTable sumsFile indexFiles indexSequenceFile
  programOptions guides primerPairs shardManifest mergeReader forgedSums backwardTable)
bash scripts/setup.sh
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
fi
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTU_FUZZ=ON -DVANTU_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/%/Fuzzer}"
mkdir -p build-fuzz/crashes build-fuzz/logs
printf '%-18s %12s %10s %8s %8s %s\n' target executions "exec/s" cov ft crashes
for target in "${targets[@]}"; do
  work="build-fuzz/corpus/$target"
  mkdir -p "$work" "fuzz/regressions/$target"
  log="build-fuzz/logs/$target.log"
  status=0
  build-fuzz/fuzz/${target}Fuzzer -max_total_time="$seconds" -runs="$runs" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="build-fuzz/crashes/$target-" \
    "$work" "fuzz/corpus/$target" "fuzz/regressions/$target" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  crashes=$(ls build-fuzz/crashes | grep -c "^$target-" || true)
  printf '%-18s %12s %10s %8s %8s %s\n' "$target" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" \
    "$crashes$([ "$status" -ne 0 ] && echo " (exit $status, see $log)")"
done
