#!/usr/bin/env bash
# Start benchmark: vantu-find of this build (the index mapped, its sums
# checked where it lies) against the commit before the mapped index (the
# index read into memory and checked whole), side by side, on K-12, about
# 302 Mbp of related strains and, with "big", the 3.1 Gbp text of
# bench/big.sh. Both search the same index files, each under the sums it
# reads. For each text:
#   warm     exec to exit for one pattern, the files in the page cache (median);
#   cold     the same with the index's files dropped from the page cache first;
#   two      peak proportional set size of two searches of the index at once,
#            in total, against one search alone;
#   rate     patterns a second of 10,000 patterns of 50 letters with k = 3,
#            net of the start (its warm median; median of three).
# Every run uses every processor this one may; taskset -c 0,1 bash
# bench/run.sh start emulates two.
#   bash bench/run.sh start [BASE_COMMIT] [RUNS] [big]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/baseBuild.sh
base_commit="${1:-94b626c}"
runs="${2:-7}"
with_big="${3:-}"
CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu-index vantu-find index-sums related-strains big-genome >&2
build_base "$base_commit"
work=build/start
mkdir -p "$work"
before=build/ab/base/vantu-find
now=build/vantu-find

# An index of the text under $1/new, with this build's sums, and the same
# files under $1/old with the sums the commit before reads.
index_both() {
  local dir="$1" fasta="$2"
  if [ ! -f "$dir/new/idx.sums" ]; then
    mkdir -p "$dir/new"
    build/vantu-index -f "$fasta" -i "$dir/new/idx" > /dev/null
  fi
  rm -rf "$dir/old" && mkdir -p "$dir/old"
  for f in "$dir"/new/idx.*; do ln -f "$f" "$dir/old/"; done
  rm "$dir/old/idx.sums" && cp "$dir/new/idx.sums" "$dir/old/idx.sums"
  build/index-sums --earlier "$dir/old/idx"
}
# Drops the index's files from the page cache (they are clean and, between
# runs, mapped by no one).
drop_cache() {
  python3 -c 'import os, sys
for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "$1"/idx.*
}
one_run() {  # seconds from exec to exit of a search of one pattern
  local start=$EPOCHREALTIME
  "$1" -q -k 2 -i "$2/idx" -f "$work/one.fa" -o "$work/one.tsv"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
# Peak total PSS (GB) of $1 searches of the index under $3 by $2 at once.
peak_pss() {
  local count="$1" program="$2" dir="$3" pids=() peak=0
  for _ in $(seq "$count"); do
    "$program" -q -k 3 -i "$dir/idx" -f "$4" -o "$work/pss$RANDOM.tsv" & pids+=($!)
  done
  while kill -0 "${pids[@]}" 2>/dev/null; do
    local total=0
    for pid in "${pids[@]}"; do
      kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
      total=$((total + ${kb:-0}))
    done
    [ "$total" -gt "$peak" ] && peak=$total
    sleep 0.05
  done
  wait "${pids[@]}" || true
  awk -v k="$peak" 'BEGIN { printf "%.2f\n", k * 1024 / 1e9 }'
}
rate() {  # patterns a second of a search of $3, net of the start ($4 seconds)
  local start=$EPOCHREALTIME
  "$1" -q -k 3 -i "$2/idx" -f "$3" -o "$work/rate.tsv"
  awk -v a="$start" -v b="$EPOCHREALTIME" -v s="$4" -v n="$(grep -c '^>' "$3")" 'BEGIN { printf "%.0f\n", n / (b - a - s) }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '>one\nACGTTGCAAGGCTTAGCCATGCAATGC\n' > "$work/one.fa"
texts=(k12 s302)
[ "$with_big" = big ] && texts+=(big3100)
printf '| text | index | warm before | warm now | cold before | cold now | two at once before | two at once now | rate before | rate now |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for text in "${texts[@]}"; do
  dir="$work/$text"
  mkdir -p "$dir"
  case "$text" in
    k12) fasta=data/ecoli-k12-mg1655.fasta.gz ;;
    s302) fasta="$dir/strains.fa"; [ -f "$fasta" ] || build/related-strains data/ecoli-k12-mg1655.fasta.gz 65 1 > "$fasta" ;;
    big3100)  # the text and index of bench/big.sh when it has run
      fasta="$dir/genome.fa"
      [ -f "$fasta" ] || { [ -f build/big3100/genome.fa ] && ln -f build/big3100/genome.fa "$fasta"; } ||
        build/big-genome "$fasta" "$dir/patterns" 3100
      if [ ! -f "$dir/new/idx.sums" ] && [ -f build/big3100/genome.sums ]; then
        mkdir -p "$dir/new"
        for f in build/big3100/genome.*; do
          case "$f" in *.fa|*.sums) ;; *) ln -f "$f" "$dir/new/idx${f#build/big3100/genome}" ;; esac
        done
        build/index-sums "$dir/new/idx"
      fi ;;
  esac
  index_both "$dir" "$fasta"
  patterns="$dir/patterns_10000.fa"
  # The large text's own patterns avoid its repeat families, as bench/big.sh's do.
  [ "$text" = big3100 ] && [ -f build/big3100/patterns_50_k3.fa ] && [ ! -f "$patterns" ] &&
    ln -f build/big3100/patterns_50_k3.fa "$patterns"
  [ "$text" = big3100 ] && [ ! -f "$patterns" ] && ln -f "$dir/patterns_50_k3.fa" "$patterns"
  [ -f "$patterns" ] || python3 scripts/make_patterns.py "$fasta" --count 10000 --length 50 --max-edits 3 \
      --seed 77 > "$patterns"
  warm_b=(); warm_n=(); cold_b=(); cold_n=(); rate_b=(); rate_n=()
  one_run "$before" "$dir/old" > /dev/null; one_run "$now" "$dir/new" > /dev/null  # into the page cache
  for _ in $(seq "$runs"); do
    warm_b+=("$(one_run "$before" "$dir/old")"); warm_n+=("$(one_run "$now" "$dir/new")")
  done
  for _ in 1 2 3; do
    drop_cache "$dir/new"; cold_b+=("$(one_run "$before" "$dir/old")")
    drop_cache "$dir/new"; cold_n+=("$(one_run "$now" "$dir/new")")
  done
  start_b=$(printf '%s\n' "${warm_b[@]}" | median); start_n=$(printf '%s\n' "${warm_n[@]}" | median)
  for _ in 1 2 3; do
    rate_b+=("$(rate "$before" "$dir/old" "$patterns" "$start_b")")
    rate_n+=("$(rate "$now" "$dir/new" "$patterns" "$start_n")")
  done
  # Two searches of the 3.1 Gbp text that each read it into memory need
  # more than this machine has beside the page cache: not run.
  one_b=$(peak_pss 1 "$before" "$dir/old" "$patterns")
  two_b=n/a
  [ "$text" = big3100 ] || two_b=$(peak_pss 2 "$before" "$dir/old" "$patterns")
  one_n=$(peak_pss 1 "$now" "$dir/new" "$patterns"); two_n=$(peak_pss 2 "$now" "$dir/new" "$patterns")
  index_gb=$(du -cb "$dir"/new/idx.* | tail -1 | awk '{ printf "%.2f GB", $1 / 1e9 }')
  printf '| %s | %s | %.3f s | %.3f s | %.2f s | %.2f s | %s GB (%.2f x one) | %s GB (%.2f x one) | %s/s | %s/s |\n' \
    "$text" "$index_gb" "$(printf '%s\n' "${warm_b[@]}" | median)" "$(printf '%s\n' "${warm_n[@]}" | median)" \
    "$(printf '%s\n' "${cold_b[@]}" | median)" "$(printf '%s\n' "${cold_n[@]}" | median)" \
    "$two_b" "$(awk -v a="$two_b" -v b="$one_b" 'BEGIN { print a == "n/a" ? 0 : a / b }')" \
    "$two_n" "$(awk -v a="$two_n" -v b="$one_n" 'BEGIN { print a / b }')" \
    "$(printf '%s\n' "${rate_b[@]}" | median)" "$(printf '%s\n' "${rate_n[@]}" | median)"
done
