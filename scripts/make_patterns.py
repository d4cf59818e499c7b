#!/usr/bin/env python3
"""Writes a deterministic FASTA file of patterns cut from a genome, each with
0 to MAX_EDITS random substitutions, insertions or deletions; with
--both-strands every second pattern is read on the minus strand; with
--degenerate N each pattern then has 0 to N IUPAC codes in place of its
letters (at most 256 readings; the letters are those of the run without it)."""
import argparse
import gzip
import random


def read_genome(path):
    opener = gzip.open if path.endswith(".gz") else open
    letters = []
    with opener(path, "rt") as f:
        for line in f:
            if not line.startswith(">"):
                letters.append(line.strip().upper())
    return "".join(letters)


def reverse_complement(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


def mutate(rng, s, edits):
    s = list(s)
    for _ in range(edits):
        at = rng.randrange(len(s))
        kind = rng.randrange(3)
        if kind == 0:
            s[at] = rng.choice([c for c in "ACGT" if c != s[at]])
        elif kind == 1:
            s.insert(at, rng.choice("ACGT"))
        else:
            del s[at]
    return "".join(s)


BASES = {"R": 2, "Y": 2, "S": 2, "W": 2, "K": 2, "M": 2, "B": 3, "D": 3, "H": 3, "V": 3, "N": 4}


def degenerate(rng, s, most):
    """0 to `most` letters of s replaced by IUPAC codes, at most 256 readings."""
    if most <= 0:
        return s
    s = list(s)
    readings = 1
    for _ in range(rng.randint(0, most)):
        at = rng.randrange(len(s))
        code = rng.choice("RYSWKMBDHVN")
        if s[at] in BASES or readings * BASES[code] > 256:
            continue
        s[at] = code
        readings *= BASES[code]
    return "".join(s)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("genome")
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--length", type=int, required=True)
    parser.add_argument("--max-edits", type=int, required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--name", default="p")
    parser.add_argument("--both-strands", action="store_true")
    parser.add_argument("--degenerate", type=int, default=0, metavar="N")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    codes = random.Random(args.seed + 1)  # its own draws: the patterns stay those of the run without it
    genome = read_genome(args.genome)
    written = 0
    while written < args.count:
        at = rng.randrange(len(genome) - args.length)
        stretch = genome[at:at + args.length]
        if any(c not in "ACGT" for c in stretch):
            continue
        edits = rng.randint(0, args.max_edits)
        strand = "-" if args.both_strands and written % 2 else "+"
        if strand == "-":
            stretch = reverse_complement(stretch)
        header = f">{args.name}{written + 1} from={at} edits={edits}"
        print(header + (f" strand={strand}" if args.both_strands else ""))
        print(degenerate(codes, mutate(rng, stretch, edits), args.degenerate))
        written += 1


if __name__ == "__main__":
    main()
