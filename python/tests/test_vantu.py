"""The Python module against the programs: the same hits, places, order and
products as vantu-find and vantu-pcr write, on a random genome with N runs,
a circular record, repeats and degenerate patterns, one index and shards."""

import concurrent.futures
import ctypes
import ctypes.util
import itertools
import os
import pickle
import random
import shutil
import struct
import subprocess
import sys
import warnings

import pytest

import vantu

BIN = os.environ.get("VANTU_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
FIND = os.path.join(BIN, "vantu-find")
PCR = os.path.join(BIN, "vantu-pcr")

COMPLEMENT = str.maketrans("ACGTRYSWKMBDHVN", "TGCAYRSWMKVHDBN")


def reverse_complement(letters):
    return letters.translate(COMPLEMENT)[::-1]


def mutated(rng, letters, edits):
    letters = list(letters)
    for _ in range(edits):
        at = rng.randrange(len(letters))
        kind = rng.randrange(3)
        if kind == 0:
            letters[at] = rng.choice("ACGT")
        elif kind == 1:
            letters.insert(at, rng.choice("ACGT"))
        elif len(letters) > 1:
            del letters[at]
    return "".join(letters)


def make_genome(rng):
    """Three records: one with N runs and a repeat, a circular one, a short one."""
    unit = "".join(rng.choice("ACGT") for _ in range(300))
    first = [rng.choice("ACGT") for _ in range(30000)]
    for start in (5000, 17000):
        first[start:start + 40] = "N" * 40
    first[9000:9300] = unit
    first[22000:22300] = mutated(rng, unit, 3)
    circular = "".join(rng.choice("ACGT") for _ in range(6000))
    short = "".join(rng.choice("ACGT") for _ in range(2500)) + unit[:120]
    return [("chr1", "chr1 a linear chromosome", "".join(first)),
            ("plasmid", "plasmid circular=true", circular),
            ("contig3", "contig3", short)]


def make_patterns(rng, records):
    """Cut from the genome with edits, on both strands; some across the circular origin,
    some with IUPAC codes, some from nowhere."""
    patterns = []
    for number in range(70):
        name, _, letters = records[rng.randrange(len(records))]
        length = rng.randrange(18, 41)
        if number % 7 == 0 and name != "plasmid":
            name, _, letters = records[1]
            start = len(letters) - length // 2
            cut = letters[start:] + letters[:length - (len(letters) - start)]
        else:
            start = rng.randrange(len(letters) - length)
            cut = letters[start:start + length]
        cut = mutated(rng, cut.replace("N", "A"), rng.randrange(3))
        if number % 5 == 0:
            at = rng.randrange(len(cut))
            cut = cut[:at] + rng.choice("RYSWKMN") + cut[at + 1:]
        if number % 2 == 1:
            cut = reverse_complement(cut)
        if number % 11 == 0:
            cut = "".join(rng.choice("ACGT") for _ in range(length))
        patterns.append(("p%d" % (number + 1), cut))
    return patterns


@pytest.fixture(scope="module")
def genome(tmp_path_factory):
    rng = random.Random(20261218)
    folder = tmp_path_factory.mktemp("genome")
    records = make_genome(rng)
    fasta = folder / "genome.fa"
    with open(fasta, "w") as out:
        for _, header, letters in records:
            out.write(">%s\n%s\n" % (header, letters))
    patterns = make_patterns(rng, records)
    pattern_file = folder / "patterns.fa"
    with open(pattern_file, "w") as out:
        for name, letters in patterns:
            out.write(">%s\n%s\n" % (name, letters))
    one = str(folder / "one" / "genome")
    built = vantu.build_index(str(fasta), one, threads=2)
    sharded = str(folder / "sharded" / "genome")
    vantu.build_index(str(fasta), sharded, shard_size=20000)
    return {"folder": folder, "fasta": str(fasta), "records": records, "built": built,
            "patterns": patterns, "pattern_file": str(pattern_file), "one": one, "sharded": sharded}


def program_hits(base, pattern_file, extra=()):
    """vantu-find's partial output (the TSV's lines with their CIGAR), as (name, hit fields)."""
    output = subprocess.run([FIND, "-i", base, "-f", pattern_file, "-q", "--chunk", "1/1", *extra],
                            check=True, capture_output=True, text=True).stdout
    found = []
    for line in output.splitlines():
        fields = line.split("\t")
        if fields[0] == "P":
            name = fields[2]
            found.append((name, []))
        elif fields[0] == "H":
            found[-1][1].append(tuple(fields[1:]))
    return found


def hit_fields(hit, records):
    number = [r.name for r in records].index(hit.record)
    return (str(number), str(hit.start), str(hit.end), hit.strand, str(hit.distance), hit.stretch, hit.cigar)


def test_build_index_reports_records(genome):
    assert [(r.name, r.length, r.circular) for r in genome["built"]] == [
        (name, len(letters), name == "plasmid") for name, _, letters in genome["records"]]
    with vantu.Index(genome["sharded"]) as sharded:
        assert [r.name for r in sharded.records] == ["chr1", "plasmid", "contig3"]


@pytest.mark.parametrize("k,strand,every_end", [(2, "both", False), (3, "both", False), (2, "minus", False),
                                                (2, "both", True)])
def test_find_equals_vantu_find(genome, k, strand, every_end):
    extra = ["-k", str(k), "--strand", strand] + (["--all"] if every_end else [])
    expected = program_hits(genome["one"], genome["pattern_file"], extra)
    with vantu.Index(genome["one"]) as index:
        records = index.records
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            got = [(name, [hit_fields(h, records) for h in index.find(letters, k=k, strand=strand, all=every_end)])
                   for name, letters in genome["patterns"]]
    assert got == expected
    found = sum(1 for _, hits in got if hits)
    assert found > len(got) * (3 if strand == "both" else 1) // 4  # the fixture finds most on both strands
    assert strand != "both" or any(int(h[2]) > 6000 and h[0] == "1" for _, hits in got for h in hits)  # across the origin


@pytest.mark.parametrize("threads,batch", [(1, 4096), (4, 7)])
def test_find_many_equals_vantu_find_on_shards(genome, threads, batch):
    expected = program_hits(genome["one"], genome["pattern_file"], ["-k", "3"])
    with vantu.Index(genome["sharded"]) as index:
        records = index.records
        got = [(name, [hit_fields(h, records) for h in hits])
               for name, hits in index.find_many(genome["patterns"], k=3, threads=threads, batch=batch)]
    assert got == expected


def test_find_many_names_bare_sequences_as_vantu_find(genome):
    with vantu.Index(genome["one"]) as index:
        names = [name for name, _ in index.find_many([letters for _, letters in genome["patterns"][:3]])]
    assert names == ["pattern_1", "pattern_2", "pattern_3"]


def test_pcr_equals_vantu_pcr(genome):
    _, _, letters = genome["records"][1]
    forward = letters[5800:5822]
    reverse = reverse_complement(letters[150:172])  # a product across the plasmid's origin
    forward2 = genome["records"][0][2][9000:9020]
    reverse2 = reverse_complement(genome["records"][0][2][9250:9270])  # in both copies of the repeat
    pairs = [("origin", forward, reverse), ("repeat", forward2, reverse2)]
    for (name, f, r), (three_prime, size) in itertools.product(pairs, [(0, (50, 3000)), (4, (100, 400))]):
        expected = subprocess.run([PCR, "-i", genome["sharded"], "-F", f, "-R", r, "-k", "2", "-q",
                                   "--three-prime", str(three_prime), "--size", "%d-%d" % size],
                                  check=True, capture_output=True, text=True).stdout.splitlines()[1:]
        with vantu.Index(genome["sharded"]) as index:
            got = ["\t".join(map(str, ["pair", p.record, p.start, p.end, p.strand, p.length, p.left.primer,
                                       p.left.distance, p.left.stretch, p.right.primer, p.right.distance,
                                       p.right.stretch]))
                   for p in index.pcr(f, r, k=2, three_prime=three_prime, min_size=size[0], max_size=size[1])]
        assert got == expected and (got or size[0] > 50), name


def test_threads_share_one_index(genome):
    with vantu.Index(genome["one"]) as index:
        alone = [index.find(letters, k=2) for _, letters in genome["patterns"]]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            together = list(pool.map(lambda p: index.find(p[1], k=2), genome["patterns"] * 3))
            many = list(pool.map(lambda _: [h for _, h in index.find_many(genome["patterns"], k=2, threads=2)],
                                 range(4)))
    assert together == alone * 3
    assert all(m == alone for m in many)


@pytest.mark.parametrize("pattern,message", [
    ("ACGTACGTACGT@ACGTACGTAC", "'@' at letter 13"),
    ("MEEPQSDPSVEPPLSQETFSDLWKLL", "looks like protein"),
    ("ACG", "no more than k = 3"),
    ("", "pattern pattern has 0 letters, no more than k = 3"),
    ("NNNNNNNNNNACGTACGTACGT", "readings of its degenerate letters"),
])
def test_bad_patterns_are_value_errors(genome, pattern, message):
    with vantu.Index(genome["one"]) as index:
        with pytest.raises(ValueError, match=message):
            index.find(pattern)


def test_patterns_aligned_beyond_the_memory_budget_are_value_errors(genome):
    """A megabase at k = 65533 would take 122 GB to align: refused at once, as vantu-find refuses it."""
    rng = random.Random(65533)
    with vantu.Index(genome["one"]) as index:
        with pytest.raises(ValueError, match="takes 122.1 GB, more than the memory budget"):
            index.find("".join(rng.choice("ACGT") for _ in range(1000000)), k=65533)


def test_find_many_batches_fit_the_memory_budget(tmp_path):
    """Under an address-space cap, find_many's batches shrink to fit a quarter of it: 8192 patterns of 900
    letters, each with a hit at every one of 100 copies of a unit, as many hits as without the cap."""
    rng = random.Random(41)
    unit = "".join(rng.choice("ACGT") for _ in range(1000))
    (tmp_path / "g.fa").write_text(">rep\n" + unit * 100 + "\n")
    vantu.build_index(str(tmp_path / "g.fa"), str(tmp_path / "g"))
    script = ("import sys, vantu\n"
              "unit = sys.argv[2]\n"
              "patterns = [(unit + unit)[i % 1000:i % 1000 + 900] for i in range(8192)]\n"
              "with vantu.Index(sys.argv[1]) as genome:\n"
              "    print(sum(len(hits) for _, hits in genome.find_many(patterns, k=0, threads=2)))\n")
    counts = []
    for cap in ([], ["prlimit", "--as=450000000"]):
        done = subprocess.run(cap + [sys.executable, "-c", script, str(tmp_path / "g"), unit],
                              capture_output=True, text=True, env=dict(os.environ))
        assert done.returncode == 0, done.stderr
        counts.append(int(done.stdout))
    assert counts[0] > 8192 * 90 and counts[1] == counts[0]


def test_bad_arguments(genome):
    with vantu.Index(genome["one"]) as index:
        with pytest.raises(ValueError, match="strand"):
            index.find("ACGTACGTACGTACGTAC", strand="up")
        with pytest.raises(ValueError, match="k takes"):
            index.find("ACGTACGTACGTACGTAC", k=-1)
        with pytest.raises(TypeError):
            index.find(12345)
        with pytest.raises(ValueError, match="fewer than k \\+ 2"):
            index.pcr("ACG", "ACGTACGTACGT")
        with pytest.raises(ValueError, match="more than 1 stretches"):
            index.find(genome["records"][0][2][9000:9025], k=3, max_hits=1)  # the repeat
    with pytest.raises(ValueError, match="closed"):
        index.find("ACGTACGTACGTACGTAC")


@pytest.mark.parametrize("bad,message", [("ACGT!ACGTACGTACGTACGT", "pattern bad has '!'"),  # refused when read
                                         (None, "pattern bad has more than 1 stretches")])  # when searched
def test_find_many_fails_after_the_patterns_before(genome, bad, message):
    bad = bad or genome["records"][0][2][9000:9025]  # the repeat: on a strand in two records
    patterns = genome["patterns"][:5] + [("bad", bad)] + genome["patterns"][5:]
    with vantu.Index(genome["one"]) as index:
        expected = [index.find(letters, max_hits=1) for _, letters in genome["patterns"][:5]]
        found = index.find_many(patterns, batch=3, max_hits=1, threads=4)
        got = [next(found)[1] for _ in range(5)]
        with pytest.raises(ValueError, match=message):
            next(found)
    assert got == expected


def test_short_pattern_warns(genome):
    with vantu.Index(genome["one"]) as index:
        with pytest.warns(UserWarning, match="fewer than k \\+ 2"):
            index.find("ACGTA", k=4)
        # a name given as bytes that are no UTF-8 is named with them replaced
        with pytest.warns(UserWarning, match="^pattern \ufffdx has 5 letters"):
            index.find("ACGTA", k=4, name=b"\xffx")


def test_missing_and_damaged_indexes(genome, tmp_path):
    with pytest.raises(FileNotFoundError, match="no index under"):
        vantu.Index(str(tmp_path / "nothing"))
    with pytest.raises(FileNotFoundError):
        vantu.build_index(str(tmp_path / "missing.fa"), str(tmp_path / "x"))
    damaged = tmp_path / "damaged"
    shutil.copytree(os.path.dirname(genome["one"]), damaged)
    text = damaged / "genome.txt"
    data = bytearray(text.read_bytes())
    data[len(data) // 2] ^= 1
    text.write_bytes(bytes(data))
    with pytest.raises(vantu.DamagedIndexError, match="damaged"):
        vantu.Index(str(damaged / "genome"))
    assert issubclass(vantu.DamagedIndexError, OSError)


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
    return row[-1]


def forge_sums(base, suffixes):
    """Writes the sums of the files changed anew, as vantu-index writes them (XXH3 of the XXH3 sums of
    16 MB chunks, through the library the programs use), the structures still marked checked."""
    library = ctypes.CDLL(ctypes.util.find_library("xxhash"))
    library.XXH3_64bits.restype = ctypes.c_uint64
    library.XXH3_64bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    sums = base + ".sums"
    lines = open(sums).read().splitlines()
    for i, line in enumerate(lines):
        fields = line.split("\t")
        if fields[0] in suffixes:
            data = open(base + fields[0], "rb").read()
            chunks = [library.XXH3_64bits(data[at:at + (16 << 20)], len(data[at:at + (16 << 20)]))
                      for at in range(0, len(data), 16 << 20)]
            packed = struct.pack("<%dQ" % len(chunks), *chunks)
            lines[i] = "%s\t%d\t%x" % (fields[0], len(data), library.XXH3_64bits(packed, len(packed)))
    assert lines[0] == "#xxh3-64 chunks checked"
    open(sums, "w").write("\n".join(lines) + "\n")


@pytest.mark.parametrize("damage", ["sample-moved", "samples-shifted", "text-letter-changed"])
@pytest.mark.parametrize("sums", ["none", "forged"])
def test_doctored_index_is_refused_or_finds_what_the_intact_one_finds(genome, tmp_path, damage, sums):
    """Without sums the start checks the structures; with sums forged to say they held, what the start
    does not see the search does: a stretch the tables locate that the text contradicts raises
    DamagedIndexError, never a hit left out or made up; a letter changed inside a stretch is searched as
    the text says (true of the text, not of the genome the tables were built from: vantu-index --check
    is what sees it)."""
    doctored = tmp_path / "doctored"
    shutil.copytree(os.path.dirname(genome["one"]), doctored)
    if sums == "none":
        os.remove(doctored / "genome.sums")
    if damage == "text-letter-changed":
        text = doctored / "genome.txt"
        data = bytearray(text.read_bytes())
        data[3004] = (data[3004] + 1) % 4  # before the patterns' stretches at 2990 and after
        text.write_bytes(bytes(data))
    else:
        samples = doctored / "genome.sa.val"
        words = list(struct.unpack("<%dQ" % (samples.stat().st_size // 8), samples.read_bytes()))
        if damage == "sample-moved":
            words[words.index(3000)] = 7000
        else:
            words = [w + 10 if w + 10 < 30000 else w for w in words]
        samples.write_bytes(struct.pack("<%dQ" % len(words), *words))
    if sums == "forged":
        forge_sums(str(doctored / "genome"), {".txt", ".sa.val"})
    chr1 = genome["records"][0][2]
    patterns = [chr1[3001:3031], chr1[2990:3040], reverse_complement(chr1[2995:3025])]
    patterns += [letters for _, letters in genome["patterns"][:10]]
    letters = "".join("ACGT"[b] for b in (doctored / "genome.txt").read_bytes()[:len(chr1)])
    try:
        with vantu.Index(str(doctored / "genome")) as index, vantu.Index(genome["one"]) as intact:
            for pattern in patterns:
                hits = index.find(pattern, k=2)
                if damage == "text-letter-changed" and sums == "forged":
                    for hit in (h for h in hits if h.record == "chr1" and "N" not in h.stretch):
                        on_plus = letters[hit.start:hit.end]
                        assert hit.stretch == (on_plus if hit.strand == "+" else reverse_complement(on_plus))
                        searched = pattern if hit.strand == "+" else reverse_complement(pattern)
                        if set(pattern) <= set("ACGT"):  # else against its best reading
                            assert hit.distance == edit_distance(searched, on_plus)
                else:
                    assert hits == intact.find(pattern, k=2)
            forward, reverse = chr1[2900:2920], reverse_complement(chr1[3200:3220])
            assert index.pcr(forward, reverse, k=1) == intact.pcr(forward, reverse, k=1)
    except vantu.DamagedIndexError as error:
        assert "is damaged or incomplete" in str(error)


def test_build_index_refuses_bad_input(tmp_path):
    protein = tmp_path / "protein.fa"
    protein.write_text(">p1\nMEEPQSDPSVEPPLSQETFSDLWKLLPEN\n")
    with pytest.raises(ValueError, match="looks like protein"):
        vantu.build_index(str(protein), str(tmp_path / "p" / "x"))
    assert not (tmp_path / "p").exists()  # the folder it made is gone with the files
    with pytest.raises(FileNotFoundError):
        vantu.build_index(str(tmp_path / "missing.fa"), str(tmp_path / "m" / "n" / "x"))
    assert not (tmp_path / "m").exists() and tmp_path.is_dir()
    with pytest.raises(ValueError, match="memory"):
        vantu.build_index(str(protein), str(tmp_path / "q"), memory="lots")


def test_build_index_writes_what_vantu_index_writes(genome, tmp_path):
    base = str(tmp_path / "by-program")
    subprocess.run([os.path.join(BIN, "vantu-index"), "-f", genome["fasta"], "-i", base], check=True,
                   capture_output=True)
    assert open(base + ".sums").read() == open(genome["one"] + ".sums").read()


def test_worked_example_on_k12(tmp_path):
    """The README's example, as written, on the bundled genome: seven V4 products as vantu-pcr finds them."""
    root = os.path.join(os.path.dirname(__file__), "..", "..")
    base = str(tmp_path / "k12")
    vantu.build_index(os.path.join(root, "data", "ecoli-k12-mg1655.fasta.gz"), base, circular=["all"])
    env = dict(os.environ, PYTHONPATH=os.path.dirname(vantu.__file__))
    printed = subprocess.run([sys.executable, os.path.join(root, "examples", "python_example.py"), base],
                             check=True, capture_output=True, text=True, env=env).stdout.splitlines()
    products = subprocess.run([PCR, "-i", base, "-F", "GTGYCAGCMGCCGCGGTAA", "-R", "GGACTACNVGGGTWTCTAAT", "-k", "1",
                               "-q"], check=True, capture_output=True, text=True).stdout.splitlines()[1:]
    expected = [" ".join(line.split("\t")[1:6]) for line in products]
    assert len(expected) == 7 and printed[-7:] == expected
    assert printed[-9:-7] == ["primer1 1 hits, best distance 0", "primer2 2 hits, best distance 1"]


def test_any_input_is_an_exception_never_a_crash(genome):
    """Random bytes, letters and arguments: results or Python exceptions, the interpreter intact."""
    rng = random.Random(7)
    alphabet = b"ACGTNRYacgtu-@ \t\n\x00\xff>"
    with vantu.Index(genome["sharded"]) as index:
        for _ in range(300):
            pattern = bytes(rng.choice(alphabet) for _ in range(rng.randrange(0, 40)))
            args = dict(k=rng.choice([0, 1, 3, 40, 65533, 65534, -5]), strand=rng.choice(["both", "+", "x"]),
                        max_hits=rng.choice([1, 10, 10 ** 6]), max_readings=rng.choice([0, 1, 256, 10 ** 7]))
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    for hit in index.find(pattern, **args):
                        assert 0 <= hit.start <= hit.end and hit.distance <= args["k"]
            except (ValueError, TypeError):
                pass
        items = [b"ACGTACGTACGTACGTACGT", ("n", "ACGTTTGACCA\x00GT"), 7, ("a", "b", "c"), None]
        for item in items:
            with pytest.raises((ValueError, TypeError)) if item is not items[0] else warnings.catch_warnings():
                list(index.find_many([item]))
        for forward, reverse in [("ACGT\xffACGTACGTAA", "ACGTACGTACGTACGT"), ("", "ACGTACGTACGT"), ("NNNNNNNN" * 3, "A" * 30)]:
            with pytest.raises(ValueError):
                index.pcr(forward, reverse)


def test_results_are_tuples_and_names_keep_their_bytes(tmp_path):
    fasta = tmp_path / "named.fa"
    fasta.write_bytes(b">chr\xe9 a name that is no UTF-8\nGATTACAGATTACACCGGTTAACCGGTTTACGTACGATCGATCGGCTAGCTAGGC\n")
    records = vantu.build_index(fasta, tmp_path / "idx")  # paths as os.PathLike, str or bytes
    with vantu.Index(os.fsencode(tmp_path / "idx")) as index:
        hits = index.find("CGATCGATCGGCTAGC", k=0)
        assert records == index.records and records[0].name.encode("utf-8", "surrogateescape") == b"chr\xe9"
        record, start, end, strand, distance, stretch, cigar = hits[0]
        assert (record, start, end, strand, distance, cigar) == (records[0].name, 34, 50, "+", 0, "16M")
        assert pickle.loads(pickle.dumps(hits)) == hits and isinstance(hits[0], vantu.Hit)
        found = subprocess.run([FIND, "-i", str(tmp_path / "idx"), "-p", "CGATCGATCGGCTAGC", "-k", "0", "-q"],
                               check=True, capture_output=True).stdout.splitlines()[1].split(b"\t")
        assert found[1] == record.encode("utf-8", "surrogateescape")
        # a name with surrogates goes out as the bytes it stands for and comes back as it went in
        assert [name for name, _ in index.find_many([(record, "CGATCGATCGGCTAGC")], k=0)] == [record]
        with pytest.raises(ValueError, match="byte 0xE9 at letter 1"):
            index.find("\udce9CGATCGATCGGCTAGC")
