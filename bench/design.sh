#!/usr/bin/env bash
# Design benchmark: vantu-guides --targets on targets of KB kilobases in all
# (10 targets, about 200 candidates a kilobase), at 3 and 4 mismatches with
# --alt-pams NAG,NGA, in candidates a second net of the start (a design of
# a target without candidates), with the peak resident memory against the
# index's files. Beside it, in the same run: the same candidates as guides
# (-g) with NGG alone, the search without design, scores or alternative
# PAMs; and the scores' share of the time (the sites scored times the cost
# of scoring one, from guide-score-rate).
#   bash bench/run.sh design [TEXT] [KB] [THREADS]
# TEXT: k12 (default) or big3100 (the index of bench/start.sh, built with --reverse).
set -euo pipefail
cd "$(dirname "$0")/.."
text="${1:-k12}"
kb="${2:-5}"
threads="${3:-2}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTU_BENCH=ON > /dev/null
cmake --build build -j"${BUILD_JOBS:-3}" --target vantu-index vantu-guides guide-score-rate > /dev/null
work=build/design/$text
mkdir -p "$work"
case "$text" in
  k12) fasta=$work/k12.fa
       [ -f "$fasta" ] || zcat data/ecoli-k12-mg1655.fasta.gz > "$fasta" ;;
  big3100) fasta=build/start/big3100/genome.fa ;;
  *) echo "bench/design.sh: TEXT is k12 or big3100" >&2; exit 1 ;;
esac
base="build/start/$text/new/idx"
if [ ! -f "$base.rev.lf4.drv" ]; then
  base="$work/idx"
  [ -f "$base.rev.lf4.drv" ] || build/vantu-index --reverse --circular all -f "$fasta" -i "$base" > /dev/null
fi
# Ten targets spread over the first 50 Mbp, without N.
python3 - "$fasta" "$kb" "$work/targets.bed" "$work/empty.bed" <<'PY'
import random, sys
path, kb, out, empty = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
name, letters, size = None, [], 0
with open(path) as f:
    for line in f:
        if line.startswith('>'):
            if name is not None: break
            name = line[1:].split()[0]
        else:
            letters.append(line.strip().upper()); size += len(letters[-1])
            if size > 50_000_000: break
text = ''.join(letters)
random.seed(43)
width = int(kb * 100)
with open(out, 'w') as g:
    for t in range(10):
        while True:
            at = random.randrange(0, len(text) - width)
            if 'N' not in text[at:at + width]: break
        g.write('%s\t%d\t%d\tt%d\n' % (name, at, at + width, t))
# A target without any PAM: the start of a design run.
with open(empty, 'w') as g:
    for at in range(len(text) - 8):
        window = text[at:at + 8]
        if 'GG' not in window and 'CC' not in window and 'N' not in window and 'AG' not in window and 'CT' not in window \
                and 'GA' not in window and 'TC' not in window:
            g.write('%s\t%d\t%d\tnone\n' % (name, at, at + 8)); break
PY
cat "$base".txt "$base".sa.* "$base".lf4.* "$base".rev.lf4.* > /dev/null
seconds() {
  local start=$EPOCHREALTIME
  "$@" > /dev/null 2>&1 || { echo "bench/design.sh: failed: $*" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { printf '%s\n' "$(seconds "$@")" "$(seconds "$@")" "$(seconds "$@")" | sort -g | sed -n 2p; }
rate() { awk -v n="$1" -v t="$2" -v s="$3" 'BEGIN { d = t - s; if (d < 0.001) d = 0.001; printf "%.0f", n / d }'; }
run=(taskset -c "${CPUS:-0,1}" build/vantu-guides -q -t "$threads" -i "$base")
start=$(median "${run[@]}" --targets "$work/empty.bed" --alt-pams NAG,NGA)
printf '>none\nACGTACGTACGTACGTACGT\n' > "$work/one.fa"
startGuides=$(median "${run[@]}" -g "$work/one.fa" --mismatches 0)
perSite=$(build/guide-score-rate 2000000 | cut -d' ' -f1)
index_bytes=$(du -cbL "$base".* | tail -1 | cut -f1)
echo "$text: targets of $kb kb in all, index $(awk -v b="$index_bytes" 'BEGIN { printf "%.2f GB", b / 1e9 }'), start $start s (guides $startGuides s), $threads threads, scoring $perSite ns a site"
printf '| limits | candidates | design, NAG and NGA too: candidates/s | as guides, NGG alone: guides/s | sites a candidate | scoring share | peak memory |\n'
printf '|---|---|---|---|---|---|---|\n'
for m in 3 4; do
  /usr/bin/time -f "%e %M" -o "$work/time" "${run[@]}" --targets "$work/targets.bed" --alt-pams NAG,NGA \
    --mismatches "$m" -o "$work/rows.tsv" --sites "$work/sites.tsv" 2> /dev/null
  read -r _ kbytes < "$work/time"
  candidates=$(grep -vc '^#' "$work/rows.tsv")
  sites=$(grep -vc '^#' "$work/sites.tsv")
  awk -F'\t' '!/^#/ { print ">" $1 "\n" $7 }' "$work/rows.tsv" > "$work/candidates.fa"
  t=$(median "${run[@]}" --targets "$work/targets.bed" --alt-pams NAG,NGA --mismatches "$m" -o /dev/null)
  g=$(median "${run[@]}" -g "$work/candidates.fa" --mismatches "$m" -o /dev/null --max-sites 100000000)
  share=$(awk -v s="$sites" -v ns="$perSite" -v t="$t" -v z="$start" -v c="$threads" \
    'BEGIN { printf "%.2f %%", s * ns / 1e9 / c / (t - z) * 100 }')
  printf '| %s mismatches | %s | %s | %s | %s | %s | %s |\n' "$m" "$candidates" "$(rate "$candidates" "$t" "$start")" \
    "$(rate "$candidates" "$g" "$startGuides")" "$(awk -v s="$sites" -v n="$candidates" 'BEGIN { printf "%.0f", s / n }')" \
    "$share" "$(awk -v k="$kbytes" -v b="$index_bytes" 'BEGIN { printf "%.2f GB (index %.2f GB)", k * 1024 / 1e9, b / 1e9 }')"
done
echo "top rows at 4 mismatches, target t0:"
awk -F'\t' 'NR == 1 || $1 ~ /^t0:/' "$work/rows.tsv" | head -6
