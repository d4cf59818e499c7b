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


# A search that runs for many seconds on K-12 (a 60-letter pattern at k = 17), interrupted
# half a second in; the child says which exception ended it.
CHILD = """
import sys, vantu
mode, base, a, b = sys.argv[1:]
index = vantu.Index(base)
print("ready", flush=True)
try:
    if mode == "find":
        index.find(a, k=17)
    elif mode == "find_many":
        list(index.find_many([a, b, a[::-1], b[::-1]], k=17, threads=2))
    else:
        index.pcr(a[:50], b[:50], k=14)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


@pytest.mark.parametrize("mode", ["find", "find_many", "pcr"])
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
    assert {"Index", "Hit", "Product", "FlatProduct", "build_index", "to_frame"} <= set(names)
    for name, value in public(vantu):
        assert value.__doc__ and value.__doc__.strip(), name
        assert re.search(r"^(class|def) %s\b" % name, stubs, re.M), "%s is not in vantu.pyi" % name
    for cls in (vantu.Index, vantu.FoundPatterns):
        for name, value in public(cls):
            assert (value.__doc__ or "").strip(), "%s.%s" % (cls.__name__, name)
            assert re.search(r"def %s\b" % name, stubs), "%s.%s is not in vantu.pyi" % (cls.__name__, name)
    for cls in (vantu.Record, vantu.Hit, vantu.PrimerSite, vantu.Product, vantu.FlatProduct):
        for field in cls._fields:
            assert getattr(cls, field).__doc__, "%s.%s" % (cls.__name__, field)
    assert "_asdict" in stubs and "def flat" in stubs and "_fields" in stubs
    help_text = subprocess.run([sys.executable, "-c", "import vantu; help(vantu)"], capture_output=True,
                               text=True, env=dict(os.environ, PAGER="cat")).stdout
    for words in ("to_frame(results", "Ctrl-C", "left_primer", "KeyboardInterrupt"):
        assert words in help_text, words
