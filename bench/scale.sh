#!/usr/bin/env bash
# Scale benchmark: texts of related strains (copies of E. coli K-12, each with
# about 1 % substitutions and 2 % short indels, the same every time) of about
# 100 and 300 Mbp. For each: index build time and peak memory, index size,
# load time (an empty pattern file, median of 3) and the search rate of
# 10,000 DH1 patterns of 50 letters with k = 3, net of the load.
#   bash bench/scale.sh [COPIES ...]     (default: 20 65, about 93 and 302 Mbp)
set -euo pipefail
cd "$(dirname "$0")/.."
CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu vantu-index related-strains >&2
work=build/scale
mkdir -p "$work"
: > "$work/empty.fa"
patterns="$work/dh1_50_k3_10000.fa"
[ -f "$patterns" ] || python3 scripts/make_patterns.py data/ecoli-dh1.fasta.gz --count 10000 --length 50 \
    --max-edits 3 --seed 503 > "$patterns"
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Wall seconds of a search of the index under $1 for the patterns in $2.
search_wall() {
  local start=$EPOCHREALTIME
  build/vantu -f "$2" -i "$1" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}

printf '| %8s | %9s | %9s | %8s | %7s | %12s |\n' Mbp "build s" "build MB" "index MB" "load s" "search pat/s"
printf '|%s|%s|%s|%s|%s|%s|\n' ---------- ----------- ----------- ---------- --------- --------------
[ $# -gt 0 ] || set -- 20 65
for copies in "$@"; do
  fasta="$work/strains$copies.fa"
  [ -f "$fasta" ] || build/related-strains data/ecoli-k12-mg1655.fasta.gz "$copies" 1 > "$fasta"
  base="$work/strains$copies"
  /usr/bin/time -f "%e %M" -o "$work/time" build/vantu-index -f "$fasta" -i "$base" >/dev/null
  read -r build_s build_kb < "$work/time"
  letters=$(awk '!/^>/ { n += length($0) } END { print n }' "$fasta")
  index_mb=$(du -cb "$base".txt "$base".sa.* "$base".lf.* "$base".lf4.* | tail -1 | awk '{ print $1 / 1e6 }')
  load_s=$(for _ in 1 2 3; do search_wall "$base" "$work/empty.fa"; done | median)
  search_s=$(search_wall "$base" "$patterns")
  printf '| %8.1f | %9.1f | %9.0f | %8.0f | %7.2f | %12.0f |\n' "$(awk -v n="$letters" 'BEGIN { print n / 1e6 }')" \
    "$build_s" "$(awk -v k="$build_kb" 'BEGIN { print k / 1000 }')" "$index_mb" "$load_s" \
    "$(awk -v s="$search_s" -v l="$load_s" 'BEGIN { print 10000 / (s - l) }')"
done
