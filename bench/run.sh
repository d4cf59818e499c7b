#!/usr/bin/env bash
# Benchmark: vantu against SeqAn's own approximate search (optimal search
# schemes over a bidirectional FM index) on pattern sets cut from E. coli DH1
# and searched in E. coli K-12. Prints one table per set.
#   bash bench/run.sh [PATTERNS_PER_SET] [ORACLE_SUBSET] [RUNS]
#   bash bench/run.sh ab [BASE_COMMIT] [PATTERNS_PER_SET] [RUNS]   (bench/ab.sh)
#   bash bench/run.sh ab-scale [BASE_COMMIT] [RUNS] [COPIES ...]         (bench/abScale.sh)
#   bash bench/run.sh ab-find [BASE_COMMIT] [PATTERNS] [RUNS] [THREADS] [FORMAT] (bench/abFind.sh)
#   bash bench/run.sh ab-strains BASE_COMMIT [RUNS] [THREADS] [COPIES ...] (bench/abStrains.sh)
#   bash bench/run.sh allocations [BINARY] [THREADS]                (bench/allocCount.sh)
#   bash bench/run.sh scale [COPIES ...]                            (bench/scale.sh)
#   bash bench/run.sh big [MBP]                                     (bench/big.sh)
#   bash bench/run.sh shards [COPIES] [PATTERNS]                    (bench/shards.sh)
#   bash bench/run.sh pcr [K]                                       (bench/pcr.sh)
#   bash bench/run.sh python [PATTERNS] [RUNS]                      (bench/python.sh)
#   bash bench/run.sh start [BASE_COMMIT] [RUNS] [big]              (bench/start.sh)
#   bash bench/run.sh guides [TEXT] [GUIDES] [THREADS]              (bench/guides.sh)
#   bash bench/run.sh design [TEXT] [KB] [THREADS]                  (bench/design.sh)
#   bash bench/run.sh threads INDEX RUNS "PATTERNS K" ... [-- BINARY] (bench/threads.sh)
# vantu is timed RUNS times (the median is shown); the peer, much slower at
# k = 5, once.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  ab) shift; exec bash bench/ab.sh "$@" ;;
  ab-scale) shift; exec bash bench/abScale.sh "$@" ;;
  ab-find) shift; exec bash bench/abFind.sh "$@" ;;
  ab-strains) shift; exec bash bench/abStrains.sh "$@" ;;
  allocations) shift; exec bash bench/allocCount.sh "$@" ;;
  scale) shift; exec bash bench/scale.sh "$@" ;;
  big) shift; exec bash bench/big.sh "$@" ;;
  shards) shift; exec bash bench/shards.sh "$@" ;;
  pcr) shift; exec bash bench/pcr.sh "$@" ;;
  python) shift; exec bash bench/python.sh "$@" ;;
  start) shift; exec bash bench/start.sh "$@" ;;
  guides) shift; exec bash bench/guides.sh "$@" ;;
  design) shift; exec bash bench/design.sh "$@" ;;
  threads) shift; exec bash bench/threads.sh "$@" ;;
esac
count="${1:-10000}"
subset="${2:-200}"
runs="${3:-3}"

CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu vantu-index peer-search vantu-oracle >&2
work=build/bench
mkdir -p "$work"
genome=data/ecoli-k12-mg1655.fasta.gz
[ -f "$work/k12.txt" ] || build/vantu-index -f "$genome" -i "$work/k12" >/dev/null
[ -f "$work/peer.fwd.txt" ] || build/peer-search build "$genome" "$work/peer"
index_bytes=$(du -cb "$work"/k12.* | tail -1 | cut -f1)

# Median wall seconds and the largest peak RSS (kB) over the runs; the output of the last run kept.
measure() {
  local runs="$1" out="$2"; shift 2
  local walls=() peak=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$out"
    read -r wall rss < "$work/time"
    walls+=("$wall")
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  local median
  median=$(printf '%s\n' "${walls[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p")
  echo "$median $peak"
}

echo "index on disk: $((index_bytes / 1000000)) MB; memory goal: $(( (index_bytes * 3 / 2 + 50000000) / 1000000 )) MB"
for set in "50 3" "50 5" "100 4" "30 2"; do
  read -r length k <<< "$set"
  patterns="$work/dh1_${length}_k${k}.fa"
  [ -f "$patterns" ] || python3 scripts/make_patterns.py data/ecoli-dh1.fasta.gz --count "$count" \
      --length "$length" --max-edits "$k" --seed $((length * 10 + k)) > "$patterns"
  read -r v_wall v_rss <<< "$(measure "$runs" "$work/vantu.out" build/vantu -s "-$k" -f "$patterns" -i "$work/k12")"
  read -r p_wall p_rss <<< "$(measure 1 "$work/peer.out" build/peer-search search "$patterns" "$work/peer" "$k")"
  read -r _ places v_sens p_sens <<< "$(build/vantu-oracle "$patterns" "$genome" "$k" "$subset" "$work/vantu.out" "$work/peer.out")"
  peer_name="SeqAn optimal search schemes"
  [ "$k" -gt 4 ] && peer_name="SeqAn scheme search, own 7-block 01*0 scheme"
  echo
  echo "set: $count patterns of $length letters, 0 to $k edits, k = $k (sensitivity on the first $subset patterns: $places places)"
  printf '| %-52s | %8s | %10s | %8s | %11s | %11s |\n' tool "wall s" patterns/s "peak MB" occurrences sensitivity
  printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..54})" ---------- ------------ ---------- ------------- -------------
  for tool in vantu peer; do
    if [ $tool = vantu ]; then wall=$v_wall rss=$v_rss sens=$v_sens name=vantu; else wall=$p_wall rss=$p_rss sens=$p_sens name=$peer_name; fi
    printf '| %-52s | %8.2f | %10.0f | %8.1f | %11d | %10.2f%% |\n' "$name" "$wall" \
      "$(awk -v n="$count" -v w="$wall" 'BEGIN { print (w > 0 ? n / w : 0) }')" \
      "$(awk -v r="$rss" 'BEGIN { print r / 1000 }')" "$(wc -l < "$work/$tool.out")" "$sens"
  done
  echo "vantu/peer: wall $(awk -v a="$v_wall" -v b="$p_wall" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'), peak memory $(awk -v a="$v_rss" -v b="$p_rss" 'BEGIN { printf "%.3f", a / b }')"
done
