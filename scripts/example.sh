#!/usr/bin/env bash
# Builds vantu, indexes the bundled E. coli K-12 genome once, and searches the
# bundled patterns with the default score (-3: at most 3 edits).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build vantu vantu-index >&2
mkdir -p build/example
if [ ! -f build/example/ecoli-k12.txt ]; then
  echo "indexing data/ecoli-k12-mg1655.fasta.gz (once)..." >&2
  build/vantu-index -f data/ecoli-k12-mg1655.fasta.gz -i build/example/ecoli-k12 >&2
fi
build/vantu -f examples/patterns.fa -i build/example/ecoli-k12
