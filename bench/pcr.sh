#!/usr/bin/env bash
# In-silico PCR against seqkit amplicon (Debian's seqkit; mismatches only, at
# most one product per pair and sequence) on E. coli K-12 and DH1 together,
# both circular: three 16S rRNA pairs with degenerate letters, 40 gene pairs
# cut from K-12 with one substitution or one indel in each primer (away from
# its 3' end), and a pair across K-12's origin. Prints, per tool, the products
# found, the pairs with a product, and the wall time.
#   bash bench/pcr.sh [K]      (default 2: vantu-pcr -k K, seqkit -m K)
set -euo pipefail
cd "$(dirname "$0")/.."
k="${1:-2}"
command -v seqkit > /dev/null || { echo "pcr: seqkit is missing (apt-get install seqkit)" >&2; exit 1; }
CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu-index vantu-pcr >&2
work=$PWD/build/pcr
mkdir -p "$work"
genomes="$work/k12_dh1.fa"
zcat data/ecoli-k12-mg1655.fasta.gz ../shared/data/ecoli-dh1.fasta.gz > "$genomes" 2> /dev/null ||
  zcat data/ecoli-k12-mg1655.fasta.gz > "$genomes"
start=$EPOCHREALTIME
build/vantu-index -f "$genomes" -i "$work/genomes" --circular all > /dev/null
awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }' > "$work/index.wall"
python3 - "$genomes" > "$work/pairs.tsv" <<'PY'
import random, sys
records, name = {}, None
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith('>'):
        name = line[1:].split()[0]; records[name] = []
    else:
        records[name].append(line)
k12 = ''.join(records['K-12-MG1655'])
rc = lambda s: s[::-1].translate(str.maketrans('ACGT', 'TGCA'))
r = random.Random(23)
def edit(primer, indel):
    at = r.randrange(2, len(primer) - 6)  # away from the 3' end
    if indel:
        return primer[:at] + primer[at + 1:] if r.random() < 0.5 else primer[:at] + r.choice('ACGT') + primer[at:]
    return primer[:at] + r.choice([c for c in 'ACGT' if c != primer[at]]) + primer[at + 1:]
print('V4_515F_806R\tGTGYCAGCMGCCGCGGTAA\tGGACTACNVGGGTWTCTAAT')
print('V3V4_341F_785R\tCCTACGGGNGGCWGCAG\tGACTACHVGGGTATCTAATCC')
print('16S_27F_1492R\tAGAGTTTGATCMTGGCTCAG\tTACGGYTACCTTGTTACGACTT')
for i in range(40):
    size = r.randrange(200, 2500)
    at = r.randrange(0, len(k12) - size)
    forward, reverse = k12[at:at + 22], rc(k12[at + size - 22:at + size])
    indel = i % 2 == 1
    print('gene%02d_%s\t%s\t%s' % (i + 1, 'indel' if indel else 'subst', edit(forward, indel), edit(reverse, indel)))
print('origin\t%s\t%s' % (k12[-150:-128], rc(k12[100:122])))
PY
pairs=$(wc -l < "$work/pairs.tsv")
timed() { local start=$EPOCHREALTIME; "$@"; awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }' > "$work/wall"; }
timed build/vantu-pcr -q -t 2 -i "$work/genomes" -P "$work/pairs.tsv" -k "$k" --size 50-3000 --format bed -o "$work/vantu.bed"
vantu_wall=$(cat "$work/wall")
timed sh -c "seqkit amplicon -j 2 -p '$work/pairs.tsv' -m '$k' --bed '$genomes' > '$work/seqkit.bed' 2> '$work/seqkit.err'"
seqkit_wall=$(cat "$work/wall")
printf '| %-28s | %8s | %16s | %8s |\n' tool products "pairs with one (of $pairs)" "wall s"
printf '|%s|%s|%s|%s|\n' ------------------------------ ---------- ------------------ ----------
printf '| %-28s | %8d | %16d | %8s |\n' "vantu-pcr -k $k (edits)" "$(wc -l < "$work/vantu.bed")" \
  "$(cut -f4 "$work/vantu.bed" | sort -u | wc -l)" "$vantu_wall"
printf '| %-28s | %8d | %16d | %8s |\n' "seqkit amplicon -m $k" "$(wc -l < "$work/seqkit.bed")" \
  "$(cut -f4 "$work/seqkit.bed" | sort -u | wc -l)" "$seqkit_wall"
echo
echo "by kind of pair: products, and pairs with a product (vantu-pcr / seqkit):"
for kind in ^V4_ ^V3V4 ^16S_ subst indel origin; do
  printf '  %-6s products %3d / %3d, pairs %2d / %2d of %2d\n' "$kind" \
    "$(cut -f4 "$work/vantu.bed" | grep -c "$kind" || true)" "$(cut -f4 "$work/seqkit.bed" | grep -c "$kind" || true)" \
    "$(cut -f4 "$work/vantu.bed" | sort -u | grep -c "$kind" || true)" \
    "$(cut -f4 "$work/seqkit.bed" | sort -u | grep -c "$kind" || true)" "$(cut -f1 "$work/pairs.tsv" | grep -c "$kind")"
done
echo "vantu-pcr's index of the two genomes (once, reused): $(cat "$work/index.wall") s"
