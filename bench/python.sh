#!/usr/bin/env bash
# The Python module against vantu-find on E. coli K-12: PATTERNS patterns of
# 50 letters cut from DH1 with up to 3 edits, k = 3.
#   1. PATTERNS single Index.find calls on one open index, against one
#      vantu-find -t 1 run of the same patterns net of its start (the same
#      run with no pattern: index load and checks);
#   2. Index.find_many on 2 threads against vantu-find -t 2, net of start.
# Each figure is the median of RUNS interleaved runs; the hits are compared.
# The programs are linked with tcmalloc, the module uses the interpreter's
# allocator: vantu-find built with the C library's allocator is timed too,
# and the module again with tcmalloc preloaded.
#   bash bench/python.sh [PATTERNS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-2000}"
runs="${2:-5}"
bash scripts/build.sh build vantu-index vantu-find vantu_python >&2
cmake -S . -B build/bench-libc -DCMAKE_BUILD_TYPE=Release -DVANTU_TCMALLOC=OFF -DVANTU_TESTS=OFF -DVANTU_PYTHON=OFF >/dev/null
cmake --build build/bench-libc -j"$(nproc)" --target vantu-find >&2
work=$PWD/build/bench
mkdir -p "$work"
[ -f "$work/k12.txt" ] || build/vantu-index -f data/ecoli-k12-mg1655.fasta.gz -i "$work/k12" > /dev/null
patterns="$work/dh1_50_k3_$count.fa"
[ -f "$patterns" ] || python3 scripts/make_patterns.py data/ecoli-dh1.fasta.gz --count "$count" --length 50 \
    --max-edits 3 --seed 503 > "$patterns"
: > "$work/empty.fa"
cat > "$work/python-bench.py" <<'PY'
import statistics, subprocess, sys, time
import vantu

base, patterns_path, runs, find, empty, find_libc = sys.argv[1:7]
runs = int(runs)
patterns, name = [], None
for line in open(patterns_path):
    line = line.strip()
    if line.startswith(">"):
        name = line[1:].split()[0]
    elif line:
        patterns.append((name, line))

def program(threads, source, binary=find):
    start = time.perf_counter()
    out = subprocess.run([binary, "-i", base, "-f", source, "-k", "3", "-t", str(threads), "-q"],
                         check=True, capture_output=True, text=True).stdout
    return time.perf_counter() - start, out

def lines(found):
    return ["\t".join(map(str, (n, h.record, h.start, h.end, h.strand, h.distance, h.stretch)))
            for n, hits in found for h in hits]

index = vantu.Index(base)
single, many, program1, program2, load, libc1, libc2 = [], [], [], [], [], [], []
for _ in range(runs):
    load.append(program(1, empty)[0])
    seconds, out1 = program(1, patterns_path)
    program1.append(seconds)
    libc1.append(program(1, patterns_path, find_libc)[0])
    libc2.append(program(2, patterns_path, find_libc)[0])
    start = time.perf_counter()
    found = [(n, index.find(p, k=3)) for n, p in patterns]
    single.append(time.perf_counter() - start)
    load.append(program(2, empty)[0])
    seconds, out2 = program(2, patterns_path)
    program2.append(seconds)
    start = time.perf_counter()
    found_many = list(index.find_many(patterns, k=3, threads=2))
    many.append(time.perf_counter() - start)
expected = out1.splitlines()[1:]
assert lines(found) == expected, "find differs from vantu-find"
assert lines(found_many) == expected and out2 == out1, "find_many differs from vantu-find"
m = statistics.median
net1, net2 = m(program1) - m(load), m(program2) - m(load)
print(f"{len(patterns)} patterns of 50 letters, k = 3, K-12; medians of {runs} interleaved runs; {len(expected)} hits, the same in all")
print(f"| what | seconds | patterns/s |")
print(f"|---|---|---|")
print(f"| vantu-find start (load and checks, no pattern) | {m(load):.3f} | |")
print(f"| vantu-find -t 1, net of start | {net1:.3f} | {len(patterns) / net1:.0f} |")
print(f"| Index.find, one call per pattern | {m(single):.3f} | {len(patterns) / m(single):.0f} |")
print(f"| vantu-find -t 2, net of start | {net2:.3f} | {len(patterns) / net2:.0f} |")
print(f"| Index.find_many, threads=2 | {m(many):.3f} | {len(patterns) / m(many):.0f} |")
libc_net1, libc_net2 = m(libc1) - m(load), m(libc2) - m(load)
print(f"| vantu-find with the C library's allocator -t 1, net of start | {libc_net1:.3f} | {len(patterns) / libc_net1:.0f} |")
print(f"| vantu-find with the C library's allocator -t 2, net of start | {libc_net2:.3f} | {len(patterns) / libc_net2:.0f} |")
print(f"single find calls / vantu-find -t 1 net: {m(single) / net1:.3f} (goal <= 1.2)")
print(f"find_many rate / vantu-find -t 2 net rate: {net2 / m(many):.3f} (goal >= 0.95)")
print(f"against vantu-find with the C library's allocator: single {m(single) / libc_net1:.3f}, find_many rate {libc_net2 / m(many):.3f}")
PY
echo "== the module with the interpreter's allocator"
PYTHONPATH=build/python /usr/bin/python3 "$work/python-bench.py" "$work/k12" "$patterns" "$runs" build/vantu-find "$work/empty.fa" \
  build/bench-libc/vantu-find
tcmalloc=$(ldconfig -p | awk '/libtcmalloc_minimal\.so\.4 / { print $NF; exit }')
if [ -n "$tcmalloc" ]; then
  echo
  echo "== the module with tcmalloc preloaded (LD_PRELOAD=$tcmalloc), as the programs are linked"
  LD_PRELOAD=$tcmalloc PYTHONPATH=build/python /usr/bin/python3 "$work/python-bench.py" "$work/k12" "$patterns" "$runs" \
    build/vantu-find "$work/empty.fa" build/bench-libc/vantu-find
fi
