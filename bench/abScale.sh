#!/usr/bin/env bash
# A/B benchmark on large texts of related strains (bench/scale.sh's texts:
# copies of E. coli K-12 with about 1 % substitutions and 2 % short indels):
# an earlier commit and the working tree each index the text with their own
# vantu-index and search the same 10,000 DH1 patterns of 50 letters, k = 3,
# runs interleaved. Prints each side's rate net of the load (an empty pattern
# file), the ratio work/base, that of whole runs (load included) and whether
# the outputs are identical.
#   bash bench/abScale.sh [BASE_COMMIT] [RUNS] [COPIES ...]   (default: 5b08b83 3 20 65)
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:-5b08b83}"
runs="${2:-3}"
shift $(( $# < 2 ? $# : 2 ))
[ $# -gt 0 ] || set -- 20 65

CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu vantu-index related-strains >&2
source bench/baseBuild.sh
build_base "$base"
work=build/ab-scale
mkdir -p "$work"
: > "$work/empty.fa"
patterns="$work/dh1_50_k3_10000.fa"
[ -f "$patterns" ] || python3 scripts/make_patterns.py data/ecoli-dh1.fasta.gz --count 10000 --length 50 \
    --max-edits 3 --seed 503 > "$patterns"
declare -A bin=([base]=build/ab/base [work]=build)

# Indexes the text with the side's vantu-index, unless this very program built it already.
index_text() {
  local side="$1" fasta="$2" index="$3"
  if ! cmp -s "${bin[$side]}/vantu-index" "$index.builder"; then
    rm -f "$index".*
    "${bin[$side]}/vantu-index" -f "$fasta" -i "$index" >/dev/null
    cp "${bin[$side]}/vantu-index" "$index.builder"
  fi
}

echo "base $base, work $(git rev-parse --short HEAD)+tree; 10,000 DH1 patterns of 50 letters, k = 3;" \
  "median of $runs interleaved runs, net of the load"
echo
printf '| %8s | %7s | %7s | %12s | %12s | %9s | %11s | %9s |\n' Mbp "base load s" "work load s" \
  "base pat/s" "work pat/s" work/base "whole runs" identical
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' ---------- ------------- ------------- -------------- -------------- \
  ----------- ------------- -----------
for copies in "$@"; do
  fasta="$work/strains$copies.fa"
  [ -f "$fasta" ] || build/related-strains data/ecoli-k12-mg1655.fasta.gz "$copies" 1 > "$fasta"
  for side in base work; do
    index_text "$side" "$fasta" "$work/$side-strains$copies"
    : > "$work/$side.load"; : > "$work/$side.walls"
  done
  for _ in $(seq "$runs"); do
    for side in base work; do
      wall_of /dev/null "${bin[$side]}/vantu" -f "$work/empty.fa" -i "$work/$side-strains$copies" >> "$work/$side.load"
      wall_of "$work/$side.out" "${bin[$side]}/vantu" -s -3 -f "$patterns" -i "$work/$side-strains$copies" \
        >> "$work/$side.walls"
    done
  done
  declare -A load rate whole
  for side in base work; do
    load[$side]=$(median < "$work/$side.load")
    whole[$side]=$(median < "$work/$side.walls")
    rate[$side]=$(median < "$work/$side.walls" | awk -v l="${load[$side]}" '{ print 10000 / ($1 - l) }')
  done
  same=no
  cmp -s "$work/base.out" "$work/work.out" && same=yes
  printf '| %8.1f | %11.2f | %11.2f | %12.0f | %12.0f | %9.2f | %11.2f | %9s |\n' \
    "$(awk '!/^>/ { n += length($0) } END { print n / 1e6 }' "$fasta")" "${load[base]}" "${load[work]}" \
    "${rate[base]}" "${rate[work]}" "$(awk -v a="${rate[work]}" -v b="${rate[base]}" 'BEGIN { print a / b }')" \
    "$(awk -v a="${whole[work]}" -v b="${whole[base]}" 'BEGIN { print a / b }')" "$same"
done
