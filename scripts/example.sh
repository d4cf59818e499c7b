#!/usr/bin/env bash
# Builds the programs, indexes the bundled E. coli K-12 genome once, and finds
# the bundled primers on both strands (at most 3 edits), as TSV.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build vantu vantu-index vantu-find >&2
mkdir -p build/example
if [ ! -f build/example/ecoli-k12.records ]; then
  echo "indexing data/ecoli-k12-mg1655.fasta.gz (once)..." >&2
  build/vantu-index -f data/ecoli-k12-mg1655.fasta.gz -i build/example/ecoli-k12 >&2
fi
build/vantu-find -i build/example/ecoli-k12 -f examples/primers.fa
