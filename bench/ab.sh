#!/usr/bin/env bash
# A/B benchmark: builds an earlier commit and the working tree side by side,
# each indexing E. coli K-12 with its own vantu-index, and searches the same
# pattern sets (cut from E. coli DH1) with both, runs interleaved (A B A B ...).
# Prints the median start-up (an empty pattern file), each set's throughput
# net of start-up, the ratios work/base, and whether the outputs are identical.
#   bash bench/ab.sh [BASE_COMMIT] [PATTERNS_PER_SET] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:-6eb7b4d}"
count="${2:-100000}"
runs="${3:-5}"

CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu vantu-index >&2
work=build/ab
mkdir -p "$work"
source bench/baseBuild.sh
build_base "$base"

declare -A bin=([base]="$work/base" [work]=build)
genome=data/ecoli-k12-mg1655.fasta.gz
for side in base work; do
  rm -f "$work/$side-k12".*
  "${bin[$side]}/vantu-index" -f "$genome" -i "$work/$side-k12" >/dev/null
done
: > "$work/empty.fa"

# Wall seconds of one run, its output kept in $3.
wall() {
  # shellcheck disable=SC2086
  wall_of "$3" "${bin[$1]}/vantu" $2 -i "$work/$1-k12"
}

declare -A startup
for side in base work; do : > "$work/$side.startup"; done
for _ in $(seq "$runs"); do
  for side in base work; do wall "$side" "-f $work/empty.fa" /dev/null >> "$work/$side.startup"; done
done
for side in base work; do startup[$side]=$(median < "$work/$side.startup"); done
echo "base $base, work $(git rev-parse --short HEAD)+tree; $count patterns per set, median of $runs interleaved runs"
echo "start-up (empty pattern file): base ${startup[base]} s, work ${startup[work]} s," \
  "work/base $(awk -v a="${startup[work]}" -v b="${startup[base]}" 'BEGIN { printf "%.2f", a / b }')"
echo
printf '| %-12s | %12s | %12s | %10s | %9s |\n' set "base pat/s" "work pat/s" work/base identical
printf '|%s|%s|%s|%s|%s|\n' -------------- -------------- -------------- ------------ -----------
for set in "50 3" "50 5" "100 4" "30 2"; do
  read -r length k <<< "$set"
  patterns="$work/dh1_${length}_k${k}_${count}.fa"
  [ -f "$patterns" ] || python3 scripts/make_patterns.py data/ecoli-dh1.fasta.gz --count "$count" \
      --length "$length" --max-edits "$k" --seed $((length * 10 + k)) > "$patterns"
  for side in base work; do : > "$work/$side.walls"; done
  for _ in $(seq "$runs"); do
    for side in base work; do wall "$side" "-s -$k -f $patterns" "$work/$side.out" >> "$work/$side.walls"; done
  done
  declare -A rate
  for side in base work; do
    rate[$side]=$(median < "$work/$side.walls" | awk -v n="$count" -v s="${startup[$side]}" '{ print n / ($1 - s) }')
  done
  same=no
  cmp -s "$work/base.out" "$work/work.out" && same=yes
  printf '| L%-3s k%-6s | %12.0f | %12.0f | %10.2f | %9s |\n' "$length" "$k" "${rate[base]}" "${rate[work]}" \
    "$(awk -v a="${rate[work]}" -v b="${rate[base]}" 'BEGIN { print a / b }')" "$same"
done
