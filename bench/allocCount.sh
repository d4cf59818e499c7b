#!/usr/bin/env bash
# Allocations per pattern of vantu-find (or of a build of an earlier commit
# given as BINARY): the count of a run of 10,000 patterns less that of 1,000,
# over 9,000, on K-12 with DH1 patterns of 50 letters, k = 3, and 100, k = 4.
# A preloaded counter (bench/allocCount.c) counts malloc and operator new.
#   bash bench/allocCount.sh [BINARY] [THREADS]
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/vantu-find}"
threads="${2:-1}"
work=build/alloc
mkdir -p "$work"
gcc -O2 -shared -fPIC -o "$work/allocCount.so" bench/allocCount.c -ldl
[ -f "$work/k12.txt" ] || build/vantu-index -f data/ecoli-k12-mg1655.fasta.gz -i "$work/k12" > /dev/null
count() {
  rm -f "$work/count"
  COUNTALLOC_OUT="$work/count" LD_PRELOAD="$work/allocCount.so" "$binary" -q -t "$threads" -k "$2" -f "$1" \
    -i "$work/k12" > /dev/null
  awk '{ print $2 }' "$work/count"
}
for set in "50 3" "100 4"; do
  read -r length k <<< "$set"
  patterns="$work/dh1_${length}_k${k}_10000.fa"
  [ -f "$patterns" ] || python3 scripts/make_patterns.py data/ecoli-dh1.fasta.gz --count 10000 --length "$length" \
      --max-edits "$k" --seed $((length * 10 + k)) > "$patterns"
  head -2000 "$patterns" > "$work/first1000.fa"
  few=$(count "$work/first1000.fa" "$k")
  many=$(count "$patterns" "$k")
  echo "L$length k$k: $(( (many - few) / 9000 )) allocations a pattern ($binary, -t $threads)"
done
