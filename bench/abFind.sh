#!/usr/bin/env bash
# A/B benchmark of vantu-find: an earlier commit's build (bench/baseBuild.sh)
# against the working tree's, on one K-12 index and the DH1 pattern sets of
# bench/ab.sh, runs interleaved (A B A B ...). Prints each set's throughput
# net of start-up (an empty pattern file), the ratio work/base, and whether
# the outputs are identical. Pin it to the processors to measure on:
#   taskset -c 2,3 bash bench/abFind.sh BASE_COMMIT [PATTERNS_PER_SET] [RUNS] [THREADS] [FORMAT: tsv, bed or sam] [SETS...]
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:?give the base commit}"
count="${2:-100000}"
runs="${3:-5}"
threads="${4:-1}"
format="${5:-tsv}"
shift $(( $# < 5 ? $# : 5 ))
[ $# -gt 0 ] || set -- "50 3" "50 5" "100 4" "30 2"

[ -x build/vantu-find ] || { echo "build vantu-find in build/ first" >&2; exit 1; }
source bench/baseBuild.sh
build_base "$base"
work=build/ab
declare -A bin=([base]="$work/base" [work]=build)
genome=data/ecoli-k12-mg1655.fasta.gz
[ -f "$work/find-k12.txt" ] || "$work/base/vantu-index" -f "$genome" -i "$work/find-k12" >/dev/null
: > "$work/empty.fa"

wall() {
  # shellcheck disable=SC2086
  wall_of "$3" "${bin[$1]}/vantu-find" -q -t "$threads" --format "$format" $2 -i "$work/find-k12"
}

declare -A startup
for side in base work; do : > "$work/$side.startup"; done
for _ in $(seq "$runs"); do
  for side in base work; do wall "$side" "-f $work/empty.fa" /dev/null >> "$work/$side.startup"; done
done
for side in base work; do startup[$side]=$(median < "$work/$side.startup"); done
echo "vantu-find, base $base, work $(git rev-parse --short HEAD)+tree; $count patterns per set, $threads thread(s)," \
  "$format, median of $runs interleaved runs; start-up base ${startup[base]} s, work ${startup[work]} s"
echo
printf '| %-12s | %12s | %12s | %10s | %9s |\n' set "base pat/s" "work pat/s" work/base identical
printf '|%s|%s|%s|%s|%s|\n' -------------- -------------- -------------- ------------ -----------
for set in "$@"; do
  read -r length k <<< "$set"
  patterns="$work/dh1_${length}_k${k}_${count}.fa"
  [ -f "$patterns" ] || python3 scripts/make_patterns.py data/ecoli-dh1.fasta.gz --count "$count" \
      --length "$length" --max-edits "$k" --seed $((length * 10 + k)) > "$patterns"
  for side in base work; do : > "$work/$side.walls"; done
  for _ in $(seq "$runs"); do
    for side in base work; do wall "$side" "-k $k -f $patterns" "$work/$side.find.out" >> "$work/$side.walls"; done
  done
  declare -A rate
  for side in base work; do
    rate[$side]=$(median < "$work/$side.walls" | awk -v n="$count" -v s="${startup[$side]}" '{ print n / ($1 - s) }')
  done
  same=no  # SAM's @PG line names the binary run
  cmp -s <(grep -v '^@PG' "$work/base.find.out") <(grep -v '^@PG' "$work/work.find.out") && same=yes
  printf '| L%-3s k%-6s | %12.0f | %12.0f | %10.2f | %9s |\n' "$length" "$k" "${rate[base]}" "${rate[work]}" \
    "$(awk -v a="${rate[work]}" -v b="${rate[base]}" 'BEGIN { print a / b }')" "$same"
done
