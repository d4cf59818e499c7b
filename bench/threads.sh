#!/usr/bin/env bash
# Where two threads of vantu-find lose against one: for each pattern set,
# runs interleaved of -t 1 alone on the first processor, two -t 1 processes
# at once (one on each processor: the cost of sharing the cache and the
# memory alone), and -t 2 on both. Prints the medians: the wall times and
# their ratio, the processor time of -t 2 over -t 1 (above 1: each pattern
# costs more on two threads), that of each of the two processes over one
# alone, and the share of -t 2's two processors left idle (the waits at the
# batch joins). Pin it to the two processors to measure on:
#   taskset -c 3,4 bash bench/threads.sh INDEX RUNS "PATTERN_FILE K" ... [-- BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
index="${1:?give the index}"
runs="${2:-5}"
shift 2
sets=()
binary=build/vantu-find
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then binary="$2"; break; fi
  sets+=("$1")
  shift
done
[ ${#sets[@]} -gt 0 ] || { echo "give at least one \"PATTERN_FILE K\"" >&2; exit 1; }
[ -x "$binary" ] || { echo "no $binary: build vantu-find first" >&2; exit 1; }
read -r first second < <(taskset -pc $$ | sed 's/.*: //' | tr ',-' '  ')
[ -n "${second:-}" ] || { echo "pin the script to two processors (taskset -c A,B)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "wall cpu" of one run on the given processors.
timed() {
  local cpus="$1" out="$2"; shift 2
  /usr/bin/time -f "%e %U %S" -o "$out" taskset -c "$cpus" "$binary" -q -o /dev/null -i "$index" "$@"
}

median() { sort -g | sed -n "$(( (runs + 1) / 2 ))p"; }

for set in "${sets[@]}"; do
  read -r file k <<< "$set"
  : > "$work/alone" ; : > "$work/pair" ; : > "$work/two"
  for _ in $(seq "$runs"); do
    timed "$first" "$work/t" -f "$file" -k "$k" -t 1
    awk '{print $1, $2 + $3}' "$work/t" >> "$work/alone"
    timed "$first" "$work/a" -f "$file" -k "$k" -t 1 &
    timed "$second" "$work/b" -f "$file" -k "$k" -t 1
    wait
    cat "$work/a" "$work/b" | awk '{c += $2 + $3} END {print c / 2}' >> "$work/pair"
    timed "$first,$second" "$work/t" -f "$file" -k "$k" -t 2
    awk '{print $1, $2 + $3}' "$work/t" >> "$work/two"
  done
  w1=$(cut -d' ' -f1 "$work/alone" | median); c1=$(cut -d' ' -f2 "$work/alone" | median)
  w2=$(cut -d' ' -f1 "$work/two" | median); c2=$(cut -d' ' -f2 "$work/two" | median)
  cp=$(median < "$work/pair")
  awk -v f="$(basename "$file")" -v k="$k" -v w1="$w1" -v w2="$w2" -v c1="$c1" -v c2="$c2" -v cp="$cp" 'BEGIN {
    printf "%s k%s: -t 1 %.3f s, -t 2 %.3f s, ratio %.2f; processor time -t 2/-t 1 %.2f, two processes each/one alone %.2f; idle %.0f %%\n",
      f, k, w1, w2, w1 / w2, c2 / c1, cp / c1, 100 * (2 * w2 - c2) / (2 * w2) }'
done
