#!/usr/bin/env bash
# Guide benchmark: vantu-guides on guides that each sit next to an NGG in
# the text, at 3 mismatches, 4 mismatches, and 4 mismatches with a DNA and an
# RNA bulge, against vantu-find on the guide and its own PAM letters with
# k = mismatches + bulges (a related search, not the same sites), both on
# the same processors, net of the start (an empty guide search).
#   bash bench/run.sh guides [TEXT] [GUIDES] [THREADS]
# TEXT: k12 (default), s302 (65 related strains, about 302 Mbp) or big3100
# (the text of bench/big.sh); the index of bench/start.sh is used where there.
set -euo pipefail
cd "$(dirname "$0")/.."
text="${1:-k12}"
count="${2:-100}"
threads="${3:-2}"
CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu-index vantu-find vantu-guides related-strains >&2
work=build/guides/$text
mkdir -p "$work"
case "$text" in
  k12) fasta=data/ecoli-k12-mg1655.fasta.gz ;;
  s302) fasta=build/start/s302/strains.fa
        [ -f "$fasta" ] || { mkdir -p build/start/s302; build/related-strains data/ecoli-k12-mg1655.fasta.gz 65 1 > "$fasta"; } ;;
  big3100) fasta=build/start/big3100/genome.fa ;;
esac
base="build/start/$text/new/idx"
if [ ! -f "$base.sums" ]; then
  base="$work/idx"
  [ -f "$base.sums" ] || build/vantu-index -f "$fasta" -i "$base" > /dev/null
fi
# Guides of 20 letters followed by NGG, spread over the text's first records.
python3 - "$fasta" "$count" "$work/guides.fa" "$work/guides_pam.fa" <<'PY'
import gzip, random, sys
path, count, out, withPam = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
opener = gzip.open if path.endswith('.gz') else open
letters, size = [], 0
with opener(path, 'rt') as f:
    for line in f:
        if not line.startswith('>'):
            letters.append(line.strip().upper()); size += len(letters[-1])
            if size > 50_000_000: break
text = ''.join(letters)
random.seed(11)
found = []
while len(found) < count:
    i = random.randrange(0, len(text) - 30)
    if text[i + 21:i + 23] == 'GG' and set(text[i:i + 20]) <= set('ACGT'):
        found.append((text[i:i + 20], text[i + 20:i + 23]))
with open(out, 'w') as g, open(withPam, 'w') as p:
    for n, (guide, pam) in enumerate(found):
        g.write('>sg%d\n%s\n' % (n, guide)); p.write('>sg%d\n%s%s\n' % (n, guide, pam))
PY
seconds() { local start=$EPOCHREALTIME; "$@" > /dev/null 2>&1 || true; awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'; }
printf '>none\nACGTACGTACGTACGTACGT\n' > "$work/one.fa"
start=$(seconds build/vantu-guides -q -t "$threads" -i "$base" -g "$work/one.fa" --mismatches 0)
printf '| %s, %s guides, %s threads | vantu-guides | sites | vantu-find -k on guide + PAM |\n|---|---|---|---|\n' \
  "$text" "$count" "$threads"
for limits in "3 0 0" "4 0 0" "4 1 1"; do
  read -r m d r <<< "$limits"
  t=$(seconds build/vantu-guides -q -t "$threads" -i "$base" -g "$work/guides.fa" --mismatches "$m" --dna-bulges "$d" \
      --rna-bulges "$r" -o "$work/sites.tsv")
  sites=$(($(wc -l < "$work/sites.tsv") - 1))
  f=$(seconds build/vantu-find -q -t "$threads" -k $((m + d + r)) -i "$base" -f "$work/guides_pam.fa" -o "$work/hits.tsv")
  printf '| %s mismatches, %s DNA, %s RNA bulges | %s guides/s | %s | %s guides/s |\n' "$m" "$d" "$r" \
    "$(awk -v n="$count" -v t="$t" -v s="$start" 'BEGIN { printf "%.1f", n / (t - s) }')" "$sites" \
    "$(awk -v n="$count" -v t="$f" -v s="$start" 'BEGIN { printf "%.1f", n / (t - s) }')"
done
