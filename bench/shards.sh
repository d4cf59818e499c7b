#!/usr/bin/env bash
# Sharding benchmark: the 302 Mbp related-strains text (65 copies of E. coli
# K-12, as in bench/scale.sh) as one index and as about 4 and 16 shards (4 and 13);
# 10,000 DH1 patterns of 50 letters, k = 3, both strands. Each sharded run is
# shards x 2 pattern chunks, each job on 1 thread, 2 jobs at once (xargs -P 2),
# then the merge. Prints, per layout: build wall and peak, search jobs' total
# CPU, wall with 2 jobs at once (the merge included), the largest job's peak
# memory, and whether the merged TSV and SAM equal the one-index run's.
# Then runs the Snakemake workflow on 8 shards x 4 chunks and compares its SAM.
#   bash bench/shards.sh [COPIES] [PATTERNS]     (default: 65 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
copies="${1:-65}"
count="${2:-10000}"
CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu-index vantu-find related-strains >&2
work=$PWD/build/shards
mkdir -p "$work"
fasta="$work/strains$copies.fa"
[ -f "$fasta" ] || build/related-strains data/ecoli-k12-mg1655.fasta.gz "$copies" 1 > "$fasta"
patterns="$work/dh1_50_k3_$count.fa"
[ -f "$patterns" ] || python3 scripts/make_patterns.py data/ecoli-dh1.fasta.gz --count "$count" --length 50 \
    --max-edits 3 --seed 503 > "$patterns"
# The records and the longest one: a shard size of ceil(records / N) longest records cuts the text into
# shards of as many records each (about N of them: 65 records make 1, 4, 13 and 8 shards for 1, 4, 16, 8).
read -r records longest < <(awk '/^>/ { if (n > m) m = n; n = 0; r++; next } { n += length($0) }
  END { if (n > m) m = n; print r, m }' "$fasta")
shard_size() { echo $(( (records + $1 - 1) / $1 * longest )); }
find=$PWD/build/vantu-find
fastaPath=$fasta
patternPath=$patterns

# "wall_s peak_kB" of a command, its output to $1.
timed() {
  local out="$1"; shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" > "$out"
  cat "$work/time"
}

printf '| %6s | %8s | %9s | %11s | %12s | %11s | %9s | %s |\n' shards "build s" "build MB" "search CPU s" \
  "wall s (2 jobs)" "job peak MB" "merge s" "same TSV, SAM"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------- ---------- ----------- ------------- ----------------- ------------- ----------- ---------------
for wanted in 1 4 16; do
  layout="$work/s$wanted"
  mkdir -p "$layout"
  size=$(shard_size "$wanted")
  read -r build_s build_kb _ < <(timed "$layout/records.tsv" build/vantu-index -t 2 -f "$fasta" -i "$layout/genome" --shard-size "$size")
  shards=$(grep -c '^shard' "$layout/genome.shards")
  # Every shard x 2 chunks, one thread each, two at once; each job's "wall peak user sys".
  rm -f "$layout"/part.* "$layout"/job.*
  start=$EPOCHREALTIME
  for s in $(seq "$shards"); do for c in 1 2; do echo "$s $c"; done; done |
    xargs -P 2 -n 2 sh -c 'cd "$0" && /usr/bin/time -f "%e %M %U %S" -o "job.$1.$2" '"$find"' -q -t 1 -i genome \
      -f '"$patternPath"' -k 3 --format sam --shard "$1" --chunk "$2/2" -o "part.$1.$2"' "$layout"
  (cd "$layout" && /usr/bin/time -f "%e %M %U %S" -o merge.time "$find" -q -i genome --merge --format sam part.* > merged.sam)
  wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  cpu=$(cat "$layout"/job.* | awk '{ s += $3 + $4 } END { printf "%.1f", s }')
  peak=$(cat "$layout"/job.* | awk '$2 > m { m = $2 } END { printf "%.0f", m / 1000 }')
  merge_s=$(cut -d' ' -f1 "$layout/merge.time")
  if [ "$wanted" = 1 ]; then
    (cd "$layout" && "$find" -q -t 1 -i genome -f "$patternPath" -k 3 --format sam > "$work/single.sam")
    (cd "$layout" && "$find" -q -t 1 -i genome -f "$patternPath" -k 3 > "$work/single.tsv")
  fi
  (cd "$layout" && "$find" -q -i genome --merge part.* > merged.tsv)
  same="$(cmp -s "$layout/merged.tsv" "$work/single.tsv" && echo yes || echo NO), $(cmp -s <(grep -v '^@PG' "$layout/merged.sam") <(grep -v '^@PG' "$work/single.sam") && echo yes || echo NO)"
  printf '| %6d | %8.1f | %9.0f | %11.1f | %15.1f | %11.0f | %9.2f | %s |\n' "$shards" "$build_s" \
    "$(awk -v k="$build_kb" 'BEGIN { print k / 1000 }')" "$cpu" "$wall" "$peak" "$merge_s" "$same"
done

# The workflow: 8 shards x 4 chunks, 2 cores, against the one-index run.
flow="$work/workflow"
rm -rf "$flow"
size=$(shard_size 8)
/usr/bin/time -f "%e" -o "$work/flow.time" snakemake -s workflow/Snakefile -d "$flow" --cores 2 --quiet \
  --config genome="$fastaPath" patterns="$patternPath" k=3 shard_size="$size" chunks=4 threads=1 \
  bin="$PWD/build" index=index/genome work=work output=hits.sam > "$work/flow.log" 2>&1
echo
echo "workflow, $(grep -c '^shard' "$flow/index/genome.shards") shards x 4 chunks on 2 cores: $(cat "$work/flow.time") s;" \
  "SAM equal to the one-index run's but for the @PG line: $(cmp -s <(grep -v '^@PG' "$flow/hits.sam") <(grep -v '^@PG' "$work/single.sam") && echo yes || echo NO)"
