"""Random arguments for every entry point of the module, seeded and bounded: each call gives
results true of the genome's text or raises ValueError, TypeError or OSError (never another
error, never a crash), and the index stays usable after each."""

import os
import pathlib
import random
import warnings

import pytest

import vantu

BASES = {"A": "A", "C": "C", "G": "G", "T": "T", "U": "T", "R": "AG", "Y": "CT", "S": "CG", "W": "AT", "K": "GT",
         "M": "AC", "B": "CGT", "D": "AGT", "H": "ACT", "V": "ACG", "N": "ACGT"}
COMPLEMENT = str.maketrans("ACGTRYSWKMBDHVN", "TGCAYRSWMKVHDBN")
REFUSALS = (ValueError, TypeError, OSError)

NUMBERS = [0, 1, 2, 3, 5, -1, -2 ** 63, 2 ** 63, 2 ** 64, 10 ** 100, 1024, 1025, 10 ** 6, 65533, 65534, True, 3.0,
           None, "3", b"3"]
WORDS = ["both", "plus", "minus", "+", "-", "", "x", None, b"both", 0]


def pick(rng, sensible, hostile=NUMBERS):
    """A value the search takes half the time, else any."""
    return rng.choice(sensible) if rng.randrange(2) else rng.choice(hostile)


def reverse_complement(letters):
    return letters.translate(COMPLEMENT)[::-1]


def distance(pattern, stretch):
    """Edit distance of a degenerate pattern and a stretch, a text N matching nothing."""
    row = list(range(len(stretch) + 1))
    for i, p in enumerate(pattern, 1):
        stands = BASES.get(p, "")
        next_row = [i]
        for j, t in enumerate(stretch, 1):
            next_row.append(min(row[j] + 1, next_row[j - 1] + 1, row[j - 1] + (t == "N" or t not in stands)))
        row = next_row
    return row[-1]


@pytest.fixture(scope="module")
def genome(tmp_path_factory):
    rng = random.Random(41)
    folder = tmp_path_factory.mktemp("random-arguments")
    letters = [rng.choice("ACGT") for _ in range(3000)]
    letters[1200:1230] = "N" * 30
    unit = "".join(letters[400:460])
    records = [("chr1", "chr1", "".join(letters)),
               ("plasmid", "plasmid circular=true", "".join(rng.choice("ACGT") for _ in range(1500)) + unit),
               ("short", "short", "".join(rng.choice("ACGT") for _ in range(400)))]
    fasta = folder / "genome.fa"
    fasta.write_text("".join(">%s\n%s\n" % (header, text) for _, header, text in records))
    base = str(folder / "index" / "genome")
    vantu.build_index(str(fasta), base)
    return {"folder": folder, "fasta": str(fasta), "base": base,
            "texts": {name: text for name, _, text in records}, "circular": {"plasmid"}}


def plus_letters(genome, record, start, end):
    text = genome["texts"][record]
    if end <= len(text):
        return text[start:end]
    assert record in genome["circular"] and end - start <= len(text)
    return text[start:] + text[:end - len(text)]


CHECKED = {"hits": 0, "products": 0, "sites": 0, "candidates": 0}


def check_hit(genome, hit, pattern, k):
    CHECKED["hits"] += 1
    assert 0 <= hit.start <= hit.end and hit.strand in "+-"
    plus = plus_letters(genome, hit.record, hit.start, hit.end)
    assert hit.stretch == (plus if hit.strand == "+" else reverse_complement(plus))
    assert hit.distance <= k
    assert distance(pattern, hit.stretch) == hit.distance


def letters_of(value):
    """A pattern argument as the search reads it, when it reads one."""
    text = value.decode("latin-1") if isinstance(value, bytes) else value
    return text.upper().replace("U", "T")


def random_pattern(rng, genome):
    kind = rng.randrange(6)
    if kind == 0:
        return bytes(rng.choice(b"ACGTNRYacgtu-@ \t\n\x00\xff>") for _ in range(rng.randrange(0, 40)))
    if kind == 1:
        return "".join(rng.choice("ACGTNRYSWKMBDHVacgtu\u00e9\udcff") for _ in range(rng.randrange(0, 40)))
    record = rng.choice(sorted(genome["texts"]))
    text = genome["texts"][record] * 2
    start = rng.randrange(len(text) // 2)
    cut = text[start:start + rng.randrange(8, 45)]
    if kind % 2:
        cut = reverse_complement(cut)
    return cut if rng.randrange(2) else cut.encode()


def call(action):
    """The call's result, or None where it was refused as the module documents."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return action()
    except REFUSALS:
        return None


def test_find_and_find_many_take_any_arguments(genome):
    rng = random.Random(4101)
    with vantu.Index(genome["base"]) as index:
        for _ in range(250):
            pattern = random_pattern(rng, genome)
            args = dict(k=pick(rng, [0, 1, 2, 3]), strand=pick(rng, ["both", "plus", "minus"], WORDS),
                        all=rng.choice([False, True, 0, None, "x"]), max_hits=pick(rng, [10, 1000, 10 ** 6]),
                        max_readings=pick(rng, [1, 16, 256]))
            args = {key: value for key, value in args.items() if rng.randrange(3)}
            hits = call(lambda: index.find(pattern, **args))
            for hit in (hits or [])[:40]:
                check_hit(genome, hit, letters_of(pattern), args.get("k", 3))
        for _ in range(60):
            patterns = [random_pattern(rng, genome) if rng.randrange(4) else ("p", random_pattern(rng, genome))
                        for _ in range(rng.randrange(0, 6))]
            shapes = [iter(patterns), tuple(patterns), "ACGTACGT", None, 7, [None], [("a", "b", "c")]]
            given = patterns if rng.randrange(2) else rng.choice(shapes)
            args = dict(k=pick(rng, [0, 1, 2, 3]), threads=pick(rng, [0, 1, 2, 4, 10 ** 6]),
                        batch=pick(rng, [1, 2, 4096]), strand=pick(rng, ["both", "plus"], WORDS),
                        max_hits=pick(rng, [10, 1000]))
            args = {key: value for key, value in args.items() if rng.randrange(3)}
            found = call(lambda: list(index.find_many(given, **args)))
            if found is not None and given is patterns:
                assert len(found) == len(patterns)
                for item, (_, hits) in zip(patterns, found):
                    for hit in hits[:20]:
                        check_hit(genome, hit, letters_of(item[1] if isinstance(item, tuple) else item),
                                  args.get("k", 3))
        assert CHECKED["hits"] > 200  # the arguments reach the search, not only its refusals
        # Still whole: a stretch of the text is found where it lies.
        assert any(h.start == 100 and h.distance == 0 for h in index.find(genome["texts"]["chr1"][100:130], k=0))


def test_pcr_takes_any_arguments(genome):
    rng = random.Random(4102)
    with vantu.Index(genome["base"]) as index:
        for _ in range(120):
            forward, reverse = random_pattern(rng, genome), random_pattern(rng, genome)
            if rng.randrange(2):  # a pair facing each other across a stretch of a record
                text = genome["texts"][rng.choice(sorted(genome["texts"]))] * 2
                start, length = rng.randrange(len(text) // 2), rng.randrange(40, 350)
                forward = text[start:start + rng.randrange(15, 25)]
                reverse = reverse_complement(text[start + length - rng.randrange(15, 25):start + length])
            args = dict(k=pick(rng, [0, 1, 2]), min_size=pick(rng, [20, 50]), max_size=pick(rng, [400, 3000]),
                        three_prime=pick(rng, [0, 2]), max_hits=pick(rng, [100, 10 ** 6]), name=pick(rng, ["p"], WORDS))
            args = {key: value for key, value in args.items() if rng.randrange(3)}
            products = call(lambda: index.pcr(forward, reverse, **args))
            k = args.get("k", 2)
            for product in (products or [])[:20]:
                CHECKED["products"] += 1
                assert args.get("min_size", 50) <= product.length == product.end - product.start
                assert product.length <= args.get("max_size", 3000)
                plus = plus_letters(genome, product.record, product.start, product.end)
                for site, letters in ((product.left, plus[:len(product.left.stretch)]),
                                      (product.right, reverse_complement(plus[len(plus) - len(product.right.stretch):]))):
                    primer = letters_of(forward if site.primer == "forward" else reverse)
                    assert site.stretch == letters and site.distance <= k
                    assert distance(primer, site.stretch) == site.distance
        assert CHECKED["products"] > 0


def check_site(genome, site, guide, args):
    """A guide's site: its letters where it says, its alignment spelling the guide, its edits counted."""
    CHECKED["sites"] += 1
    plus = plus_letters(genome, site.record, site.start, site.end)
    read = plus if site.strand == "+" else reverse_complement(plus)
    p = len(site.pam)
    pam, stretch = (read[-p:], read[:-p]) if args.get("pam_side", 3) == 3 else (read[:p], read[p:])
    assert pam == site.pam and site.site_aligned.replace("-", "").upper() == stretch
    assert site.guide_aligned.replace("-", "") == guide
    edits = (sum(c.islower() for c in site.site_aligned), site.guide_aligned.count("-"), site.site_aligned.count("-"))
    assert (site.mismatches, site.dna_bulges, site.rna_bulges) == edits
    assert edits <= (args.get("mismatches", 4), 9, 9) and max(edits[1:]) <= 3
    assert (site.cfd is None) == (site.mit is None) and site.on_target in (True, False)


def random_guide(rng, genome):
    """Mostly the letters before a GG of the text, some changed, some read as RNA; else any pattern."""
    if rng.randrange(4) == 0:
        return random_pattern(rng, genome)
    text = genome["texts"][rng.choice(sorted(genome["texts"]))]
    ends = [i for i in range(40, len(text) - 3) if text[i + 1:i + 3] == "GG"]
    end = rng.choice(ends)
    guide = list(text[end - rng.randrange(16, 31):end])
    for _ in range(rng.randrange(3)):
        guide[rng.randrange(len(guide))] = rng.choice("ACGTu")
    return "".join(guide)


def test_guides_and_design_take_any_arguments(genome):
    rng = random.Random(4104)
    pams = ["NGG", "TTTV", "NAG", "nrg", "", "NGGX", None, 3]
    with vantu.Index(genome["base"]) as index:
        for _ in range(100):
            guides = [random_guide(rng, genome) for _ in range(rng.randrange(0, 4))]
            guides = [g if rng.randrange(3) else ("g%d" % i, g) for i, g in enumerate(guides)]
            given = guides if rng.randrange(4) else rng.choice([iter(guides), "ACGT", None, [None], [("a",)]])
            args = dict(pam=rng.choice(["NGG", "NRG"]), alt_pams=rng.choice(["NAG,NGA", ["NAG"], ()]),
                        mismatches=rng.choice([0, 2, 3]), dna_bulges=rng.choice([0, 1]), rna_bulges=rng.choice([0, 1]),
                        threads=rng.choice([0, 1, 3]), pam_side=rng.choice([3, 5]), max_sites=rng.choice([5, 10 ** 6]))
            args = {key: value for key, value in args.items() if rng.randrange(3)}
            if args and rng.randrange(2):  # one of them any value
                key = rng.choice(sorted(args))
                args[key] = rng.choice(pams if "pam" in key else NUMBERS)
            found = call(lambda: index.guides(given, **args))
            if found is not None and given is guides:
                assert len(found) == len(guides)
                for item, (_, sites) in zip(guides, found):
                    for site in sites[:20]:
                        check_site(genome, site, letters_of(item[1] if isinstance(item, tuple) else item), args)
        for _ in range(40):
            record = rng.choice(sorted(genome["texts"]))
            start = rng.randrange(len(genome["texts"][record]))
            regions = [rng.choice([(record, start, start + rng.randrange(-5, 300)), "%s:%d-%d" % (record, start + 1,
                       start + 200), (record, start, "x"), ("nowhere", 0, 10), (record,), 7, b"chr1:1-100"])
                       for _ in range(rng.randrange(0, 3))]
            args = dict(mismatches=rng.choice([1, 2]), guide_length=rng.choice([17, 20, 23]),
                        max_off_targets=rng.choice([1, 1000]), threads=rng.choice([0, 2]), pam_side=rng.choice([3, 5]))
            args = {key: value for key, value in args.items() if rng.randrange(3)}
            if args and rng.randrange(3) == 0:
                args[rng.choice(sorted(args))] = rng.choice(NUMBERS)
            rows = call(lambda: index.design(regions, **args))
            for row in rows or []:
                CHECKED["candidates"] += 1
                plus = plus_letters(genome, row.record, row.start, row.end)
                read = plus if row.strand == "+" else reverse_complement(plus)
                pam_first = args.get("pam_side", 3) == 5
                assert read == (row.pam + row.sequence if pam_first else row.sequence + row.pam)
                assert len(row.sequence) == args.get("guide_length", 20) and sum(row.sites) == row.off_targets
        assert CHECKED["sites"] > 20 and CHECKED["candidates"] > 20, CHECKED  # the search reached
        # Still whole: a guide's own site is found where it lies.
        text = genome["texts"]["chr1"]
        end = next(i for i in range(100, len(text)) if text[i + 1:i + 3] == "GG")
        own = [site for site in index.guides([text[end - 20:end]], mismatches=0)[0][1] if site.on_target]
        assert [(site.start, site.strand, site.pam) for site in own] == [(end - 20, "+", text[end:end + 3])]


def test_index_and_build_index_take_any_arguments(genome, tmp_path):
    rng = random.Random(4103)
    base = genome["base"]
    for given in [base, base.encode(), pathlib.Path(base), "", "\x00", base + ".txt", genome["fasta"],
                  str(tmp_path), 7, None, base + "\udcff", [base]]:
        index = call(lambda: vantu.Index(given))
        if index is not None:
            assert [r.name for r in index.records] == ["chr1", "plasmid", "short"]
            index.close()
    for number in range(25):
        args = dict(memory=rng.choice([None, 0, 1, "1K", "64M", "lots", -1, 2 ** 64, b"1G", 3.5]),
                    threads=rng.choice(NUMBERS), circular=rng.choice([(), ["plasmid"], ["all"], "all", [7], None, [""]]),
                    shard_size=rng.choice([None, 0, 1, 500, "2K", "x", -3, 2 ** 70]),
                    sample_every=rng.choice([0, 1, 4, 10, 11, -1, None, "4"]))
        args = {key: value for key, value in args.items() if rng.randrange(2)}
        target = str(tmp_path / str(number) / "x")
        records = call(lambda: vantu.build_index(genome["fasta"], target, **args))
        if records is not None:
            assert [(r.name, r.length) for r in records] == [(name, len(text)) for name, text in genome["texts"].items()]
            with vantu.Index(target) as built:
                hits = built.find(genome["texts"]["short"][50:80], k=0)
                assert [(h.record, h.start) for h in hits] == [("short", 50)]
        else:
            assert not os.path.exists(target + ".txt")
