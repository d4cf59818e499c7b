#!/usr/bin/env bash
# Large-genome benchmark: a deterministic text that behaves like a large
# eukaryotic genome (bench/bigGenome.cpp: 24 records, interspersed repeat
# families 10-20 % diverged, tandem repeats, N runs), about 3.1 Gbp by
# default. Builds its index within a memory budget of BIG_MEMORY (default
# 11G) and reports build time and peak memory, index size, load time and memory of
# vantu-find, and its search rate (both strands, every processor) for 10,000
# patterns of 50 letters with k = 3 and of 100 letters with k = 4 cut from
# the text with random edits, net of the load (vantu-find's own summary).
#   bash bench/big.sh [MBP]     (bash bench/run.sh big [MBP])
set -euo pipefail
cd "$(dirname "$0")/.."
CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu-index vantu-find big-genome >&2
mbp="${1:-3100}"
work="build/big$mbp"
mkdir -p "$work"
fasta="$work/genome.fa"
base="$work/genome"
[ -f "$fasta" ] || build/big-genome "$fasta" "$work/patterns" "$mbp"
: > "$work/empty.fa"
# Wall seconds and peak resident kB of a command, into the named variables.
timed() {
  local -n wall=$1 peak=$2
  shift 2
  /usr/bin/time -f "%e %M" -o "$work/time" "$@"
  read -r wall peak < "$work/time"
}
if [ ! -f "$base.sums" ]; then
  timed build_s build_kb build/vantu-index -v --memory "${BIG_MEMORY:-11G}" -f "$fasta" -i "$base" > "$work/records.tsv" 2> "$work/build.log"
  echo "$build_s $build_kb" > "$work/build.time"
fi
read -r build_s build_kb < "$work/build.time"
letters=$(awk -F'\t' 'NR > 1 && $2 ~ /^[0-9]+$/ { n += $3 } END { print n }' "$work/records.tsv")
index_bytes=$(du -cb "$base".txt "$base".sa.* "$base".lf.* "$base".lf4.* | tail -1 | cut -f1)
# The load, once to bring the files into the page cache, then the median of three.
loads=()
for run in 0 1 2 3; do
  timed load_s load_kb build/vantu-find -q -i "$base" -f "$work/empty.fa" -o "$work/empty.tsv"
  [ "$run" -gt 0 ] && loads+=("$load_s")
done
load_s=$(printf '%s\n' "${loads[@]}" | sort -g | sed -n 2p)
printf '| text | index build | build peak | index on disk | load | vantu-find memory | 50 letters, k = 3 | 100 letters, k = 4 |\n'
printf '|---|---|---|---|---|---|---|---|\n'
rates=()
find_kb=0
for set in 50_k3 100_k4; do
  # The search's own time, after the load, from vantu-find's summary line.
  k="${set##*_k}"  # 50_k3: k = 3
  timed run_s search_kb build/vantu-find -k "$k" -i "$base" -f "$work/patterns_$set.fa" -o "$work/hits_$set.tsv" \
    2> "$work/summary_$set"
  search_s=$(sed -n 's/.* hits written in \([0-9.]*\) s$/\1/p' "$work/summary_$set")
  rates+=("$(awk -v s="$search_s" 'BEGIN { printf "%.0f patterns/s", 10000 / s }')")
  [ "$search_kb" -gt "$find_kb" ] && find_kb=$search_kb
done
printf '| %.2f Gbp | %.1f min | %.1f GB | %.2f GB | %.1f s | %.1f GB | %s | %s |\n' \
  "$(awk -v n="$letters" 'BEGIN { print n / 1e9 }')" "$(awk -v s="$build_s" 'BEGIN { print s / 60 }')" \
  "$(awk -v k="$build_kb" 'BEGIN { print k * 1024 / 1e9 }')" "$(awk -v b="$index_bytes" 'BEGIN { print b / 1e9 }')" \
  "$load_s" "$(awk -v k="$find_kb" 'BEGIN { print k * 1024 / 1e9 }')" "${rates[0]}" "${rates[1]}"
