"""Index.guides and Index.design against vantu-guides: the same sites, scores, own sites,
candidates and ranking, on a random genome with planted guide copies, a repeat and N runs,
one index and shards."""

import os
import random
import subprocess
import warnings

import pytest

import vantu

BIN = os.environ.get("VANTU_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
GUIDES = os.path.join(BIN, "vantu-guides")
INDEX = os.path.join(BIN, "vantu-index")

COMPLEMENT = str.maketrans("ACGTN", "TGCAN")


def reverse_complement(letters):
    return letters.translate(COMPLEMENT)[::-1]


def substituted(rng, letters, count):
    letters = list(letters)
    for at in rng.sample(range(len(letters)), count):
        letters[at] = rng.choice([c for c in "ACGT" if c != letters[at]])
    return "".join(letters)


@pytest.fixture(scope="module")
def genome(tmp_path_factory):
    rng = random.Random(43)
    work = tmp_path_factory.mktemp("guides")
    guides = ["".join(rng.choice("ACGT") for _ in range(20)) for _ in range(4)]
    first = [rng.choice("ACGT") for _ in range(40000)]
    first[15000:15030] = "N" * 30
    at = 500
    for g, guide in enumerate(guides):
        for copy in range(12):
            site = substituted(rng, guide, copy % 5) + ("AGG" if copy == 0 else rng.choice(["AGG", "TGG", "CAG", "GGA"]))
            if copy % 2:
                site = reverse_complement(site)
            first[at:at + len(site)] = site
            at += 700
    second = "".join(rng.choice("ACGT") for _ in range(9000))
    fasta = work / "g.fa"
    fasta.write_text(">chr1\n%s\n>chr2\n%s\n" % ("".join(first), second))
    (work / "guides.fa").write_text("".join(">g%d\n%s\n" % (g, guide) for g, guide in enumerate(guides)))
    one, sharded = str(work / "one"), str(work / "sh")
    subprocess.run([INDEX, "-f", str(fasta), "-i", one, "--reverse"], check=True, capture_output=True)
    subprocess.run([INDEX, "-f", str(fasta), "-i", sharded, "--reverse", "--shard-size", "30000"], check=True,
                   capture_output=True)
    return {"work": work, "guides": guides, "one": one, "sharded": sharded}


def program_rows(*arguments):
    out = subprocess.run([GUIDES, "-q", *arguments], check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines() if not line.startswith("#")]


def printed(value, decimals):
    return "." if value is None else "%.*f" % (decimals, value)


@pytest.mark.parametrize("alt_pams, mismatches", [((), 4), (("NAG", "NGA"), 3)])
def test_guides_equal_vantu_guides(genome, alt_pams, mismatches):
    options = ["--mismatches", str(mismatches)] + (["--alt-pams", ",".join(alt_pams)] if alt_pams else [])
    expected = program_rows("-i", genome["one"], "-g", str(genome["work"] / "guides.fa"), *options)
    for base in (genome["one"], genome["sharded"]):
        with vantu.Index(base) as index:
            found = index.guides([("g%d" % g, guide) for g, guide in enumerate(genome["guides"])],
                                 alt_pams=list(alt_pams), mismatches=mismatches, threads=2)
        got = [[name, site[0], str(site[1]), str(site[2]), site[3], site[4], str(site[5]), str(site[6]),
                str(site[7]), site[8], site[9], printed(site[10], 6), printed(site[11], 6), str(int(site[12]))]
               for name, sites in found for site in sites]
        assert got == expected
    assert len(expected) > 20 and any(row[5][1:] != "GG" for row in expected) == bool(alt_pams)


def test_design_equals_vantu_guides(genome):
    regions = ["chr1:401-1300", "chr1:14901-15200"]
    bed = genome["work"] / "targets.bed"
    bed.write_text("chr2\t0\t400\tstart\n")
    expected = program_rows("-i", genome["one"], "--targets", str(bed), "--region", regions[0], "--region", regions[1],
                            "--mismatches", "3", "--alt-pams", "NAG", "--max-off-targets", "3")
    with vantu.Index(genome["sharded"]) as index:
        rows = index.design([("chr2", 0, 400, "start")] + regions, mismatches=3, alt_pams=["NAG"],
                            max_off_targets=3, threads=2)
    got = [[r[0], r[1], str(r[2]), str(r[3]), r[4], r[5], r[6], str(r[7]), "%.2f" % r[8], *map(str, r[9]), str(r[10]),
            printed(r[11], 2), printed(r[12], 2), ",".join(r[13]) or "."] for r in rows]
    assert got == expected
    assert any("repetitive" in row[-1] for row in expected) and any(float(row[-2]) < 100 for row in expected)
    assert {row[0].split(":")[0] for row in expected} == {"start", "chr1"}


def test_guide_arguments_are_value_errors(genome):
    with vantu.Index(genome["one"]) as index:
        for call, message in [
                (lambda: index.guides(["ACGTACGTACGTACGTACGN"]), "guide guide_1: letter 20, 'N', is not A, C, G, T or U"),
                (lambda: index.guides([("a", "ACGUACGUACGUACGUACGU"), ("a", "ACGTACGTACGTACGTACGA")]),
                 "guide a is given twice; the results tell guides apart by name"),
                (lambda: index.guides([("p1", "MKVLAAGIVALLLAAGCSSSKEEPQ")]),
                 "guide p1 looks like protein (it has E, I, L, P, Q), not DNA: a guide is A, C, G, T or U"),
                (lambda: index.guides(["ACGTACGTACGTACGTACGT"], alt_pams=["NAGG"]),
                 "alt_pams NAGG: an alternative PAM has as many letters as the PAM, 3"),
                (lambda: index.design(["chr1:0-100"]), "region chr1:0-100: regions count from 1"),
                (lambda: index.design([("chr9", 0, 100)]), "region 1 line 1: no record chr9 in the index")]:
            with pytest.raises(ValueError) as raised:
                call()
            assert str(raised.value) == message
        guide = ["ACGTACGTACGTACGTACGT"]
        for call, message in [
                (lambda: index.guides(guide, threads=-1), "^threads takes a whole number from 0 .* not -1$"),
                (lambda: index.guides(guide, mismatches=9), "^mismatches takes a whole number from 0 to 8, not 9$"),
                (lambda: index.guides(guide, rna_bulges=-1), "^rna_bulges takes a whole number from 0 to 3, not -1$"),
                (lambda: index.guides(guide, max_sites=0), "^max_sites must be at least 1, not 0$"),
                (lambda: index.guides(guide, alt_pams="NAG,"), "^alt_pams 'NAG,' holds an empty PAM$"),
                (lambda: index.guides(guide, pam_side=4), "^pam_side takes 3 or 5, not 4$"),
                (lambda: index.design(["chr1:1-100"], guide_length=31), "^guide_length takes .* to 30, not 31$"),
                (lambda: index.design(["chr1:1-100"], max_off_targets=-5), "^max_off_targets takes .* from 1 to .*, not -5$")]:
            with pytest.raises(ValueError, match=message):
                call()
        for call in (lambda: index.guides(guide, alt_pams=5), lambda: index.guides(guide, threads="2"),
                     lambda: index.guides([5]), lambda: index.design([5])):
            with pytest.raises(TypeError):
                call()
        # alt_pams as the program takes them, or as a list
        planted = genome["guides"][:1]
        found = index.guides(planted, alt_pams="nag,NGA")
        assert found == index.guides(planted, alt_pams=("NAG", "NGA"))
        assert {site.pam[1:] for site in found[0][1]} >= {"AG", "GA"}
        assert index.guides(["ACGUACGUACGUACGUACGU"]) == index.guides(["ACGTACGTACGTACGTACGT"])


def test_a_guide_written_with_its_pam_is_warned_of_as_the_program_does(genome):
    """The module's UserWarning is the program's warning, for the same guides and PAMs; the guide is searched."""
    guide = genome["guides"][0]
    cases = [(guide + "AGG", {}), (guide, {}), ("TTTA" + guide, {"pam": "TTTV", "pam_side": 5}),
             ("TTTA" + guide, {"pam": "TTTV"}), (guide + "AGG", {"pam": "NNN"}), (guide[:17] + "TGG", {})]
    said = 0
    for letters, options in cases:
        fasta = genome["work"] / "held.fa"
        fasta.write_text(">held\n%s\n" % letters)
        arguments = [GUIDES, "-q", "-i", genome["one"], "-g", str(fasta), "--mismatches", "1"]
        for option, value in options.items():
            arguments += ["--" + option.replace("_", "-"), str(value)]
        program = subprocess.run(arguments, check=True, capture_output=True, text=True)
        expected = [line[len("vantu-guides: warning: "):] for line in program.stderr.splitlines()]
        with vantu.Index(genome["one"]) as index:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                found = index.guides([("held", letters)], mismatches=1, **options)
        assert [str(w.message) for w in caught if w.category is UserWarning] == expected, (letters, options)
        assert [name for name, _ in found] == ["held"]
        said += len(expected)
    assert said == 2
