#!/usr/bin/env bash
# Guide benchmark: vantu-guides on guides that each sit next to an NGG in
# the text, at 3 and 4 mismatches, and 2, 3 and 4 mismatches with a DNA and
# an RNA bulge, side by side in one run with
#   one way   the same index without its backward-read table: every site
#             walked leftward only (as before vantu-index --reverse);
#   scan      guide-scan, the search without an index: every PAM of the text
#             on both strands aligned with each guide (the same sites), its
#             own time once it has read the text;
#   find      vantu-find on the guide and its own PAM letters with k =
#             mismatches + bulges (a related search, not the same sites).
# Each on the same processors, in guides a second net of the start (an empty
# guide search; the median of three where a run is short); the slow ones
# on the first few guides only (the counts
# below), which the table says. The guides are those a designer keeps: the
# only exact site of each is its own. Also the sites a guide has by edits, and the
# peak resident memory of vantu-guides against the index's files.
#   bash bench/run.sh guides [TEXT] [GUIDES] [THREADS]
# TEXT: k12 (default), s302 (65 related strains, about 302 Mbp) or big3100
# (the text of bench/big.sh). INDEX (environment) is the index to search,
# built with --reverse; without it, that of bench/start.sh
# (build/start/TEXT/new/idx) where there. Only k12 and s302 have one built
# here when neither is there, and it says so; for big3100 the run stops.
# ONE_WAY, SCAN and FIND (environment) give the guides each comparison
# searches at "mismatches" and at "bulges", as "M,B" (default by text): a
# one-way cell whose net time is under 2 s searches more guides, up to all
# of them. ROWS the limits, as "3,0,0 4,1,1" (default 3,0,0 4,0,0
# 2,1,1 3,1,1 4,1,1). NO_BUILD=1 takes the programs in build/ as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
text="${1:-k12}"
count="${2:-100}"
threads="${3:-2}"
[ "${NO_BUILD:-0}" = 1 ] ||
  CMAKE_ARGS="-DVANTU_BENCH=ON" bash scripts/build.sh build vantu-index vantu-find vantu-guides related-strains guide-scan >&2
work=build/guides/$text
mkdir -p "$work"
case "$text" in
  k12) fasta=$work/k12.fa
       [ -f "$fasta" ] || zcat data/ecoli-k12-mg1655.fasta.gz > "$fasta"
       defaults="100,100 100,20 100,20" ;;
  s302) fasta=build/start/s302/strains.fa
        [ -f "$fasta" ] || { mkdir -p build/start/s302; build/related-strains data/ecoli-k12-mg1655.fasta.gz 65 1 > "$fasta"; }
        defaults="100,10 10,2 100,5" ;;
  big3100) fasta=build/start/big3100/genome.fa
           [ -f "$fasta" ] || fasta=build/big3100/genome.fa
           defaults="50,4 2,1 50,2" ;;
  *) echo "bench/guides.sh: no text $text (k12, s302 or big3100)" >&2; exit 1 ;;
esac
read -r defaultOneWay defaultScan defaultFind <<< "$defaults"
oneWay="${ONE_WAY:-$defaultOneWay}"
scan="${SCAN:-$defaultScan}"
find="${FIND:-$defaultFind}"
base="${INDEX:-build/start/$text/new/idx}"
if [ ! -f "$base.rev.lf4.drv" ]; then
  if [ -n "${INDEX:-}" ] || [ "$text" = big3100 ]; then
    echo "bench/guides.sh: no index with a backward-read table under $base; build it with" \
      "vantu-index --reverse (bench/big.sh for big3100) or give its base as INDEX=..." >&2
    exit 1
  fi
  base="$work/idx"
  if [ ! -f "$base.rev.lf4.drv" ]; then
    echo "bench/guides.sh: building an index of $fasta under $base" >&2
    build/vantu-index --reverse -f "$fasta" -i "$base" > /dev/null
  fi
fi
# The same files without the backward-read table, and sums that list the rest.
plain="$work/oneway/idx"
rm -rf "$work/oneway" && mkdir -p "$work/oneway"
for f in "$base".*; do
  case "$f" in *.rev.lf4.*|*.sums) ;; *) ln -f "$f" "$work/oneway/" 2>/dev/null || cp "$f" "$work/oneway/" ;; esac
done
grep -v '^\.rev\.lf4\.' "$base.sums" > "$plain.sums"
# Guides of 20 letters followed by NGG, spread over the text's first records,
# that a designer would keep: each the only exact site of itself (with its
# PAM) in the text; a guide from a copy of a repeat family has thousands.
python3 - "$fasta" "$((count * 4))" "$work/candidates.fa" <<'PY'
import gzip, random, sys
path, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
opener = gzip.open if path.endswith('.gz') else open
letters, size = [], 0
with opener(path, 'rt') as f:
    for line in f:
        if not line.startswith('>'):
            letters.append(line.strip().upper()); size += len(letters[-1])
            if size > 50_000_000: break
text = ''.join(letters)
random.seed(11)
with open(out, 'w') as g:
    found = 0
    while found < count:
        i = random.randrange(0, len(text) - 30)
        if text[i + 21:i + 23] == 'GG' and set(text[i:i + 20]) <= set('ACGT'):
            g.write('>c%d %s\n%s\n' % (found, text[i + 20:i + 23], text[i:i + 20])); found += 1
PY
build/vantu-guides -q -i "$base" -g "$work/candidates.fa" --mismatches 0 --max-sites 100000000 --summary "$work/unique.tsv" -o /dev/null
python3 - "$work/candidates.fa" "$work/unique.tsv" "$count" "$work/guides.fa" "$work/guides_pam.fa" <<'PY'
import sys
candidates, summary, count, out, withPam = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
lines = open(candidates).read().split('\n')
guides = {lines[i][1:].split()[0]: (lines[i].split()[1], lines[i + 1]) for i in range(0, len(lines) - 1, 2)}
unique = [l.split('\t')[0] for l in open(summary).read().split('\n')[1:] if l and l.split('\t')[1] == '1']
if len(unique) < count:
    sys.exit('fewer than %d candidate guides have one exact site' % count)
with open(out, 'w') as g, open(withPam, 'w') as p:
    for n, name in enumerate(unique[:count]):
        pam, guide = guides[name]
        g.write('>sg%d\n%s\n' % (n, guide)); p.write('>sg%d\n%s%s\n' % (n, guide, pam))
PY
seconds() { secondsTo /dev/null "$@"; }
# The median of three runs where one takes under half a minute, else the one.
median() {
  local first; first=$(seconds "$@")
  if awk -v t="$first" 'BEGIN { exit !(t < 30) }'; then
    printf '%s\n' "$first" "$(seconds "$@")" "$(seconds "$@")" | sort -g | sed -n 2p
  else
    echo "$first"
  fi
}
secondsTo() {
  local out="$1" start=$EPOCHREALTIME; shift
  "$@" > "$out" 2> /dev/null || true
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
first() { head -n $((2 * $1)) "$2" > "$3"; }
rate() { awk -v n="$1" -v t="$2" -v s="$3" 'BEGIN { if (t < 0) { printf "-"; exit } d = t - s; if (d < 0.001) d = 0.001; printf "%.3g", n / d }'; }
# The files the searches read, into the page cache first.
cat "$base".txt "$base".sa.* "$base".lf4.* "$base".rev.lf4.* > /dev/null
printf '>none\nACGTACGTACGTACGTACGT\n' > "$work/one.fa"
start=$(median build/vantu-guides -q -t "$threads" -i "$base" -g "$work/one.fa" --mismatches 0)
startOneWay=$(median build/vantu-guides -q -t "$threads" -i "$plain" -g "$work/one.fa" --mismatches 0)
startFind=$(median build/vantu-find -q -t "$threads" -k 0 -i "$base" -f "$work/one.fa")
index_bytes=$(du -cb "$base".* | tail -1 | cut -f1)
echo "$text: index $(awk -v b="$index_bytes" 'BEGIN { printf "%.2f GB", b / 1e9 }'), start $start s (one way $startOneWay s), $threads threads"
printf '| limits | vantu-guides | one way | scan | vantu-find -k on guide + PAM | sites a guide | peak memory |\n'
printf '|---|---|---|---|---|---|---|\n'
profiles=()
for limits in ${ROWS:-"3,0,0" "4,0,0" "2,1,1" "3,1,1" "4,1,1"}; do
  limits=${limits//,/ }
  read -r m d r <<< "$limits"
  which=$([ "$d$r" = 00 ] && echo 1 || echo 2)
  nOneWay=$(echo "$oneWay" | cut -d, -f"$which"); nScan=$(echo "$scan" | cut -d, -f"$which")
  nFind=$(echo "$find" | cut -d, -f"$which")
  for n in "$nOneWay" "$nScan" "$nFind"; do first "$n" "$work/guides.fa" "$work/first$n.fa"; first "$n" "$work/guides_pam.fa" "$work/firstpam$n.fa"; done
  bulges=(--mismatches "$m" --dna-bulges "$d" --rna-bulges "$r")
  /usr/bin/time -f "%e %M" -o "$work/time" build/vantu-guides -q -t "$threads" -i "$base" -g "$work/guides.fa" "${bulges[@]}" --max-sites 20000000 \
    -o "$work/sites.tsv" --summary "$work/summary.tsv"
  read -r t kb < "$work/time"
  if awk -v t="$t" 'BEGIN { exit !(t < 30) }'; then
    t=$(printf '%s\n' "$t" $(for run in 1 2; do seconds build/vantu-guides -q -t "$threads" -i "$base" -g "$work/guides.fa" \
      "${bulges[@]}" --max-sites 20000000; done) | sort -g | sed -n 2p)
  fi
  sites=$(($(wc -l < "$work/sites.tsv") - 1))
  one=$(median build/vantu-guides -q -t "$threads" -i "$plain" -g "$work/first$nOneWay.fa" "${bulges[@]}" --max-sites 20000000 -o "$work/oneway.tsv")
  # Under 2 s net the start's noise is much of the time: more guides.
  while [ "$nOneWay" -lt "$count" ] && awk -v t="$one" -v s="$startOneWay" 'BEGIN { exit !(t - s < 2) }'; do
    nOneWay=$(awk -v n="$nOneWay" -v c="$count" -v t="$one" -v s="$startOneWay" \
      'BEGIN { d = t - s; k = d > 0.05 ? 2.5 / d : 40; m = int(n * k) + 1; print (m < c ? m : c) }')
    first "$nOneWay" "$work/guides.fa" "$work/first$nOneWay.fa"
    one=$(median build/vantu-guides -q -t "$threads" -i "$plain" -g "$work/first$nOneWay.fa" "${bulges[@]}" --max-sites 20000000 -o "$work/oneway.tsv")
  done
  # The one-way walk and the scan find what the two-way walks find.
  awk -F'\t' -v n="$nOneWay" 'NR == 1 || substr($1, 3) + 0 < n' "$work/sites.tsv" | cmp -s - "$work/oneway.tsv" ||
    echo "one way and both ways differ at $limits" >&2
  # The scan's own time, after it has read the text (none where SCAN gives 0 guides).
  s=-1
  if [ "$nScan" -gt 0 ]; then
    build/guide-scan "$fasta" "$work/first$nScan.fa" NGG "$m" "$d" "$r" "$threads" > "$work/scanned.tsv" 2> "$work/scan.err"
    s=$(sed -n 's/.* in \([0-9.e+-]*\) s$/\1/p' "$work/scan.err")
    [ "$(awk -F'\t' -v n="$nScan" 'NR > 1 && substr($1, 3) + 0 < n' "$work/sites.tsv" | wc -l)" = \
      "$(awk '{ n += $2 } END { print n + 0 }' "$work/scanned.tsv")" ] || echo "the scan counts other sites at $limits" >&2
  fi
  f=-1
  [ "$nFind" -eq 0 ] || f=$(median build/vantu-find -q -t "$threads" -k $((m + d + r)) -i "$base" -f "$work/firstpam$nFind.fa" -o "$work/hits.tsv")
  printf '| %s mismatches, %s DNA, %s RNA bulges | %s guides/s | %s guides/s (%s guides) | %s guides/s (%s) | %s guides/s (%s) | %s | %.2f GB |\n' \
    "$m" "$d" "$r" "$(rate "$count" "$t" "$start")" "$(rate "$nOneWay" "$one" "$startOneWay")" "$nOneWay" \
    "$(rate "$nScan" "$s" 0)" "$nScan" "$(rate "$nFind" "$f" "$startFind")" "$nFind" \
    "$(awk -v s="$sites" -v n="$count" 'BEGIN { printf "%.0f", s / n }')" "$(awk -v k="$kb" 'BEGIN { print k * 1024 / 1e9 }')"
  profiles+=("$m $d $r: $(awk -F'\t' -v n="$count" 'NR == 1 { for (i = 3; i <= NF; ++i) name[i] = $i; next }
    { for (i = 3; i <= NF; ++i) sum[i] += $i } END { for (i = 3; i <= NF; ++i) printf "%s %.1f  ", name[i], sum[i] / n }' "$work/summary.tsv")")
done
echo
echo "Sites a guide, by edits (the mean of the $count guides):"
printf '  %s\n' "${profiles[@]}"
