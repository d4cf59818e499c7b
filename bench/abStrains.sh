#!/usr/bin/env bash
# A/B benchmark of vantu-find on the related-strains texts of bench/scale.sh
# (copies of E. coli K-12 with about 1 % substitutions and 2 % short indels,
# every pattern one place a strain, so locating, the stretch checks and the
# every-end pass weigh more than on one genome): earlier builds against the
# working tree's, on one index (the working tree's vantu-index, without
# --reverse) and 10,000 DH1 patterns of 50 letters, k = 3, runs interleaved
# (A B A B ...). Prints each side's rate net of the start (an empty pattern
# file), the ratio work/side and whether the outputs are identical. Pin it:
#   taskset -c 2,3 bash bench/abStrains.sh BASE_COMMIT [RUNS] [THREADS] [COPIES ...]   (default: 5 1 20 65)
# BASE_BINS="name=DIR ..." compares vantu-find binaries already built in
# those folders instead of building BASE_COMMIT (give "-" for it).
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:?give the base commit, or - with BASE_BINS}"
runs="${2:-5}"
threads="${3:-1}"
shift $(( $# < 3 ? $# : 3 ))
[ $# -gt 0 ] || set -- 20 65

for tool in vantu-find vantu-index related-strains; do
  [ -x "build/$tool" ] || { echo "build $tool in build/ first (related-strains: -DVANTU_BENCH=ON)" >&2; exit 1; }
done
source bench/baseBuild.sh
declare -A bin=([work]=build)
sides=()
if [ -n "${BASE_BINS:-}" ]; then
  for pair in $BASE_BINS; do
    bin[${pair%%=*}]="${pair#*=}"
    sides+=("${pair%%=*}")
  done
else
  build_base "$base"
  bin[base]=build/ab/base
  sides+=(base)
fi
sides+=(work)
work=build/ab-strains
mkdir -p "$work"
: > "$work/empty.fa"
patterns="$work/dh1_50_k3_10000.fa"
[ -f "$patterns" ] || python3 scripts/make_patterns.py data/ecoli-dh1.fasta.gz --count 10000 --length 50 \
    --max-edits 3 --seed 503 > "$patterns"

wall() {
  local side="$1" input="$2" out="$3"
  wall_of "$out" "${bin[$side]}/vantu-find" -q -t "$threads" -k 3 -f "$input" -i "$index"
}

echo "vantu-find on related strains, work $(git rev-parse --short HEAD)+tree against ${sides[*]}; 10,000 DH1" \
  "patterns of 50 letters, k = 3, $threads thread(s), median of $runs interleaved runs, net of the start"
echo
header="| Mbp | side | start s | pat/s | work/side | identical |"
echo "$header"
echo "|---|---|---|---|---|---|"
for copies in "$@"; do
  fasta="$work/strains$copies.fa"
  index="$work/strains$copies"
  [ -f "$fasta" ] || build/related-strains data/ecoli-k12-mg1655.fasta.gz "$copies" 1 > "$fasta"
  [ -f "$index.txt" ] || build/vantu-index -t 2 -f "$fasta" -i "$index" >/dev/null
  for side in "${sides[@]}"; do : > "$work/$side.start"; : > "$work/$side.walls"; done
  for _ in $(seq "$runs"); do
    for side in "${sides[@]}"; do
      wall "$side" "$work/empty.fa" /dev/null >> "$work/$side.start" 2>/dev/null
      wall "$side" "$patterns" "$work/$side.out" >> "$work/$side.walls"
    done
  done
  declare -A start rate
  for side in "${sides[@]}"; do
    start[$side]=$(median < "$work/$side.start")
    rate[$side]=$(median < "$work/$side.walls" | awk -v s="${start[$side]}" '{ print 10000 / ($1 - s) }')
  done
  mbp=$(awk '!/^>/ { n += length($0) } END { printf "%.1f", n / 1e6 }' "$fasta")
  for side in "${sides[@]}"; do
    same=yes
    cmp -s "$work/$side.out" "$work/work.out" || same=no
    printf '| %s | %s | %.2f | %.0f | %.2f | %s |\n' "$mbp" "$side" "${start[$side]}" "${rate[$side]}" \
      "$(awk -v a="${rate[work]}" -v b="${rate[$side]}" 'BEGIN { print a / b }')" "$same"
  done
done
