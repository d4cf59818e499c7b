"""The module as Python users work with it: results pandas names the columns of, Ctrl-C that
stops a long search, arguments refused in Python's words, and a docstring for everything public."""

import gzip
import inspect
import os
import re
import signal
import subprocess
import sys
import time

import pytest

import vantu

K12 = os.path.join(os.path.dirname(__file__), "..", "..", "data", "ecoli-k12-mg1655.fasta.gz")


@pytest.fixture(scope="module")
def k12(tmp_path_factory):
    base = str(tmp_path_factory.mktemp("k12") / "k12")
    vantu.build_index(K12, base)
    with gzip.open(K12, "rt") as fasta:
        letters = "".join(line.strip() for line in fasta if not line.startswith(">"))
    return {"base": base, "letters": letters}


def test_results_name_their_columns_in_pandas(k12):
    pandas = pytest.importorskip("pandas")
    letters = k12["letters"]
    primer = letters[1243184:1243206]
    with vantu.Index(k12["base"]) as index:
        hits = index.find(primer, k=2)
        frame = pandas.DataFrame(hits)
        assert list(frame.columns) == list(vantu.Hit._fields) == [
            "record", "start", "end", "strand", "distance", "stretch", "cigar"]
        assert frame.iloc[0].to_dict() == hits[0]._asdict()
        assert (frame.start.iloc[0], frame.distance.iloc[0]) == (1243184, 0)
        products = index.pcr("GTGYCAGCMGCCGCGGTAA", "GGACTACNVGGGTWTCTAAT", k=1)
        flat = vantu.to_frame(products)
        assert list(flat.columns) == list(vantu.FlatProduct._fields) == [
            "record", "start", "end", "strand", "length", "left_primer", "left_distance", "left_stretch",
            "right_primer", "right_distance", "right_stretch"]
        assert len(flat) == len(products) > 0
        for row, product in zip(flat.itertuples(index=False), products):
            assert tuple(row) == tuple(product.flat()) == tuple(product[:5]) + tuple(product.left) + tuple(product.right)
        pairs = [("p1", primer), ("p2", letters[3000:3030]), ("p3", "ACGT" * 8)]
        many = vantu.to_frame(index.find_many(pairs, k=1))
        assert list(many.columns) == ["pattern"] + list(vantu.Hit._fields)
        rows = [(name,) + tuple(hit) for name, letters in pairs for hit in index.find(letters, k=1)]
        assert [tuple(row) for row in many.itertuples(index=False)] == rows and len(rows) >= 2
        assert list(vantu.to_frame(index.records).columns) == ["name", "length", "circular"]
    with pytest.raises(TypeError):
        vantu.to_frame([1, 2])


def without_nan(frame):
    return frame.astype(object).where(frame.notna(), None)


def test_guide_results_name_their_columns_in_pandas(k12):
    pandas = pytest.importorskip("pandas")
    with vantu.Index(k12["base"]) as index:
        name = index.records[0].name
        rows = index.design([(name, 363000, 363400, "lacZ")], mismatches=3, dna_bulges=1, alt_pams="NAG")
        guides = [(row.guide, row.sequence) for row in rows[-3:]] + [("none", "ACGT" * 5)]
        found = index.guides(guides, mismatches=3, dna_bulges=1, alt_pams=["NAG"])
    sites = [site for _, some in found for site in some]
    assert len(rows) > 10 and len(sites) > 3 and found[-1] == ("none", [])
    assert list(vantu.GuideSite._fields) == [
        "record", "start", "end", "strand", "pam", "mismatches", "dna_bulges", "rna_bulges", "guide_aligned",
        "site_aligned", "cfd", "mit", "on_target"]
    frame = pandas.DataFrame(sites)
    assert list(frame.columns) == list(vantu.GuideSite._fields)
    # a score None (a site with a bulge) is NaN there
    assert without_nan(frame).to_dict("records") == [site._asdict() for site in sites]
    assert frame.cfd.isna().any() and frame.cfd.notna().any()
    own = [site for site in sites if site.on_target]
    assert len(own) == 3 and all(site.mismatches == 0 and site.cfd == site.mit == 1 for site in own)
    both = vantu.to_frame(found)
    assert list(both.columns) == ["guide"] + list(vantu.GuideSite._fields)
    assert [tuple(row) for row in without_nan(both).itertuples(index=False)] == [
        (guide,) + tuple(site) for guide, some in found for site in some]
    fields = list(vantu.DesignRow._fields)
    assert fields == ["guide", "record", "start", "end", "strand", "pam", "sequence", "cut", "gc", "sites",
                      "off_targets", "mit_specificity", "cfd_specificity", "flags"]
    assert list(pandas.DataFrame(rows).columns) == fields
    # to_frame gives vantu-guides' columns: the counts by edits spread, the flags a comma list
    spread = ["sites_%d" % e for e in range(3 + 1 + 1)]
    flat = vantu.to_frame(rows)
    assert list(flat.columns) == fields[:9] + spread + fields[10:]
    for got, row in zip(without_nan(flat).itertuples(index=False), rows):
        assert tuple(got) == tuple(row[:9]) + tuple(row.sites) + tuple(row[10:13]) + (",".join(row.flags),)
        assert sum(row.sites) == row.off_targets and got.sequence == row.sequence
    assert any(row.off_targets for row in rows)
    with pytest.raises(TypeError, match="one kind"):
        vantu.to_frame(sites + rows)
    with pytest.raises(ValueError, match="design rows of one search"):
        vantu.to_frame([rows[0], vantu.DesignRow(rows[1][:9] + (rows[1].sites[:2],) + rows[1][10:])])


# A search that runs for many seconds on K-12 (a 60-letter pattern at k = 17; 82 guides or a
# kilobase's candidates at 4 mismatches and 2 bulges of each kind), interrupted half a second
# in; the child says which exception ended it.
CHILD = """
import sys, vantu
mode, base, a, b = sys.argv[1:]
index = vantu.Index(base)
bulgy = dict(mismatches=4, dna_bulges=2, rna_bulges=2, threads=2)
print("ready", flush=True)
try:
    if mode == "find":
        index.find(a, k=17)
    elif mode == "find_many":
        list(index.find_many([a, b, a[::-1], b[::-1]], k=17, threads=2))
    elif mode == "guides":
        index.guides([letters[i:i + 20] for letters in (a, b) for i in range(41)], **bulgy)
    elif mode == "design":
        index.design([(index.records[0].name, 100000, 101000)], **bulgy)
    else:
        index.pcr(a[:50], b[:50], k=14)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


@pytest.mark.parametrize("mode", ["find", "find_many", "pcr", "guides", "design"])
def test_ctrl_c_stops_a_long_search(k12, mode):
    letters = k12["letters"]
    child = subprocess.Popen([sys.executable, "-c", CHILD, mode, k12["base"], letters[100000:100060],
                              letters[101000:101060]], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        said, _ = child.communicate(timeout=30)
        stopped = time.monotonic() - sent
    finally:
        child.kill()
        child.wait()
    assert said.strip() == "KeyboardInterrupt" and child.returncode == 0
    assert stopped < 1.0, "stopped %.2f s after SIGINT" % stopped


def test_arguments_refused_in_python_words(k12, tmp_path):
    fasta = tmp_path / "g.fa"
    fasta.write_text(">chr\n" + k12["letters"][:3000] + "\n")
    with vantu.Index(k12["base"]) as index:
        for arguments, message in [(dict(threads=10 ** 6), "threads takes a whole number from 0 .* to 1024"),
                                   (dict(threads=-1), "threads takes .* not -1"),
                                   (dict(batch=0), "batch takes"),
                                   (dict(max_hits=-1), "max_hits must be at least 1")]:
            with pytest.raises(ValueError, match=message):
                list(index.find_many(["ACGTACGTACGTACGTACGT"], **arguments))
        with pytest.raises(ValueError, match="min_size must be 0 or more"):
            index.pcr("ACGTACGTACGTACGTAC", "ACGTACGTACGTACGTAC", min_size=-5)
        with pytest.raises(ValueError, match="shorter than three_prime=30"):
            index.pcr("ACGTACGTACGTACGTAC", "ACGTACGTACGTACGTAC", three_prime=30)
        with pytest.raises(TypeError):
            index.find("ACGTACGTACGTACGTAC", k="3")
    with pytest.raises(ValueError, match="^circular= names plasmid, but"):
        vantu.build_index(fasta, tmp_path / "a" / "idx", circular=["plasmid"])
    with pytest.raises(TypeError, match="circular takes 'all'"):
        vantu.build_index(fasta, tmp_path / "b" / "idx", circular=5)
    with pytest.raises(ValueError, match="threads takes"):
        vantu.build_index(fasta, tmp_path / "c" / "idx", threads=2000)
    # a failed build leaves nothing, not even the folder it made
    assert not any(os.path.exists(tmp_path / d) for d in "abc")
    assert [r.circular for r in vantu.build_index(fasta, tmp_path / "d", circular="all")] == [True]
    assert [r.circular for r in vantu.build_index(fasta, tmp_path / "e", circular=("chr",))] == [True]
    assert [r.circular for r in vantu.build_index(fasta, tmp_path / "f", circular="chr")] == [True]


def public(namespace):
    return [(name, value) for name, value in vars(namespace).items()
            if not name.startswith("__") and (inspect.isroutine(value) or inspect.isclass(value)
                                              or isinstance(value, property))]


def test_public_api_has_docstrings_matching_the_stubs():
    stubs = open(os.path.join(os.path.dirname(vantu.__file__), "vantu.pyi")).read()
    assert vantu.__doc__
    names = [name for name, _ in public(vantu)]
    assert {"Index", "Hit", "Product", "FlatProduct", "GuideSite", "DesignRow", "build_index", "to_frame"} <= set(names)
    assert {"guides", "design"} <= {name for name, _ in public(vantu.Index)}
    for name, value in public(vantu):
        assert value.__doc__ and value.__doc__.strip(), name
        assert re.search(r"^(class|def) %s\b" % name, stubs, re.M), "%s is not in vantu.pyi" % name
    for cls in (vantu.Index, vantu.FoundPatterns):
        for name, value in public(cls):
            assert (value.__doc__ or "").strip(), "%s.%s" % (cls.__name__, name)
            assert re.search(r"def %s\b" % name, stubs), "%s.%s is not in vantu.pyi" % (cls.__name__, name)
    for cls in (vantu.Record, vantu.Hit, vantu.PrimerSite, vantu.Product, vantu.FlatProduct, vantu.GuideSite,
                vantu.DesignRow):
        stub = stubs[stubs.index("class %s(" % cls.__name__):]
        end = stub.find("\nclass ", 1)
        stub = stub if end < 0 else stub[:end]  # the class's own stub
        for field in cls._fields:
            assert getattr(cls, field).__doc__, "%s.%s" % (cls.__name__, field)
            assert "def %s(self)" % field in stub, "%s.%s is not in vantu.pyi" % (cls.__name__, field)
    assert "_asdict" in stubs and "def flat" in stubs and "_fields" in stubs
    help_text = subprocess.run([sys.executable, "-c", "import vantu; help(vantu)"], capture_output=True,
                               text=True, env=dict(os.environ, PAGER="cat")).stdout
    for words in ("to_frame(results", "Ctrl-C", "left_primer", "KeyboardInterrupt", "guides(self",
                  "design(self", "cfd_specificity", "on_target", "alt_pams"):
        assert words in help_text, words


BIN = os.environ.get("VANTU_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
BOUNDS = re.compile(r"takes a whole number from (\d+)(?: \(every processor\))? to (\d+), not ")


def test_bounds_are_the_programs(k12):
    """A setting the module and a program both take is bounded alike: each refuses a value past
    every bound, and the bounds its message names must agree."""
    primer, guide = "ACGTACGTACGTACGTACGT", ["ACGTACGTACGTACGTACGT"]
    huge = 10 ** 12
    shared = [
        (["vantu-find", "-k"], lambda index: index.find(primer, k=huge)),
        (["vantu-find", "--max-readings"], lambda index: index.find(primer, max_readings=huge)),
        (["vantu-find", "--batch"], lambda index: list(index.find_many([primer], batch=huge))),
        (["vantu-find", "-t"], lambda index: list(index.find_many([primer], threads=huge))),
        (["vantu-pcr", "-k"], lambda index: index.pcr(primer, primer, k=huge)),
        (["vantu-pcr", "--three-prime"], lambda index: index.pcr(primer, primer, three_prime=huge)),
        (["vantu-pcr", "--max-readings"], lambda index: index.pcr(primer, primer, max_readings=huge)),
        (["vantu-guides", "--mismatches"], lambda index: index.guides(guide, mismatches=huge)),
        (["vantu-guides", "--dna-bulges"], lambda index: index.guides(guide, dna_bulges=huge)),
        (["vantu-guides", "--guide-length"], lambda index: index.design(["x:1-2"], guide_length=huge)),
        (["vantu-guides", "--max-off-targets"], lambda index: index.design(["x:1-2"], max_off_targets=huge)),
    ]
    with vantu.Index(k12["base"]) as index:
        for (program, option), call in shared:
            refused = subprocess.run([os.path.join(BIN, program), option, str(huge)], capture_output=True, text=True)
            assert refused.returncode != 0, (program, option)
            theirs = BOUNDS.search(refused.stderr)
            with pytest.raises(ValueError) as raised:
                call(index)
            ours = BOUNDS.search(str(raised.value))
            assert theirs and ours, (program, option, refused.stderr, str(raised.value))
            assert ours.groups() == theirs.groups(), (program, option)
