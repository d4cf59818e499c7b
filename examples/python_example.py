"""vantu from Python: an index opened once, searched pattern by pattern,
a batch of candidates on two threads, and a primer pair's products.
    python3 examples/python_example.py [INDEX_BASE]     (default idx/k12)"""
import sys

import vantu

base = sys.argv[1] if len(sys.argv) > 1 else "idx/k12"
with vantu.Index(base) as genome:
    print(genome.records)
    # 515F, a 16S rRNA primer with degenerate letters: one hit per rRNA operon
    for hit in genome.find("GTGYCAGCMGCCGCGGTAA", k=1):
        print(hit.record, hit.start, hit.end, hit.strand, hit.distance, hit.stretch, hit.cigar)
    # candidates of a design loop, searched together on two threads, in input order
    candidates = [("primer1", "ATTAACTGGGCGTCAAAGTGAA"), ("primer2", "AAATTCATCGCTGTATCCGCT")]
    for name, hits in genome.find_many(candidates, k=3, threads=2):
        best = min(hit.distance for hit in hits) if hits else None
        print(name, len(hits), "hits, best distance", best)
    # the V4 products of the 515F/806R pair
    for product in genome.pcr("GTGYCAGCMGCCGCGGTAA", "GGACTACNVGGGTWTCTAAT", k=1):
        print(product.record, product.start, product.end, product.strand, product.length)
