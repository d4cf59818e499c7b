"""Every approximate occurrence of DNA patterns in an indexed genome: vantu's search from Python."""

import os
from types import TracebackType
from typing import Any, ClassVar, Dict, Iterable, Iterator, List, Optional, Tuple, Type, Union, final

__version__: str

_Letters = Union[str, bytes]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class DamagedIndexError(OSError):
    """The index is not what it claims (found when opened or while searched); build it again."""

# The results are struct sequences (named tuples, as os.stat_result): fields by name or by
# position, compared, unpacked and pickled as tuples; _fields and _asdict() as a
# collections.namedtuple has them, so that pandas.DataFrame(results) names its columns.

@final
class Record(Tuple[str, int, bool]):
    """A record of the indexed sequence file."""
    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[Tuple[str, ...]]
    _fields: ClassVar[Tuple[str, ...]]  # ("name", "length", "circular")
    def _asdict(self) -> Dict[str, Any]: ...
    @property
    def name(self) -> str: ...
    @property
    def length(self) -> int: ...
    @property
    def circular(self) -> bool: ...

@final
class Hit(Tuple[str, int, int, str, int, str, str]):
    """A place where the pattern aligns within k edits: one line of vantu-find's TSV.

    start and end are 0-based, end exclusive, in forward coordinates within the record (on a
    circular record end may pass its length); stretch is the text read on the hit's strand;
    cigar aligns the searched sequence (the pattern, or its reverse complement on "-") with
    the forward text, as in SAM.
    """
    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[Tuple[str, ...]]
    _fields: ClassVar[Tuple[str, ...]]  # ("record", "start", "end", "strand", "distance", "stretch", "cigar")
    def _asdict(self) -> Dict[str, Any]: ...
    @property
    def record(self) -> str: ...
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def strand(self) -> str: ...
    @property
    def distance(self) -> int: ...
    @property
    def stretch(self) -> str: ...
    @property
    def cigar(self) -> str: ...

@final
class PrimerSite(Tuple[str, int, str]):
    """Where a primer binds at one end of a product."""
    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[Tuple[str, ...]]
    _fields: ClassVar[Tuple[str, ...]]  # ("primer", "distance", "stretch")
    def _asdict(self) -> Dict[str, Any]: ...
    @property
    def primer(self) -> str: ...  # "forward" or "reverse"
    @property
    def distance(self) -> int: ...
    @property
    def stretch(self) -> str: ...

@final
class Product(Tuple[str, int, int, str, int, PrimerSite, PrimerSite]):
    """A product of a primer pair: one line of vantu-pcr's TSV."""
    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[Tuple[str, ...]]
    _fields: ClassVar[Tuple[str, ...]]  # ("record", "start", "end", "strand", "length", "left", "right")
    def _asdict(self) -> Dict[str, Any]: ...
    @property
    def record(self) -> str: ...
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def strand(self) -> str: ...
    @property
    def length(self) -> int: ...
    @property
    def left(self) -> PrimerSite: ...
    @property
    def right(self) -> PrimerSite: ...
    def flat(self) -> FlatProduct:
        """The product in one row, as vantu-pcr's TSV line (see FlatProduct)."""

@final
class FlatProduct(Tuple[str, int, int, str, int, str, int, str, str, int, str]):
    """A Product in one row, as vantu-pcr's TSV line: Product.flat() and to_frame give it."""
    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[Tuple[str, ...]]
    _fields: ClassVar[Tuple[str, ...]]  # ("record", "start", "end", "strand", "length", "left_primer", ...)
    def _asdict(self) -> Dict[str, Any]: ...
    @property
    def record(self) -> str: ...
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def strand(self) -> str: ...
    @property
    def length(self) -> int: ...
    @property
    def left_primer(self) -> str: ...
    @property
    def left_distance(self) -> int: ...
    @property
    def left_stretch(self) -> str: ...
    @property
    def right_primer(self) -> str: ...
    @property
    def right_distance(self) -> int: ...
    @property
    def right_stretch(self) -> str: ...

class FoundPatterns(Iterator[Tuple[str, List[Hit]]]):
    """The (name, hits) of find_many, in input order: an iterator, searched a batch ahead."""
    def __iter__(self) -> FoundPatterns: ...
    def __next__(self) -> Tuple[str, List[Hit]]: ...

@final
class GuideSite(Tuple[str, int, int, str, str, int, int, int, str, str, Optional[float], Optional[float], bool]):
    """A site of a guide: one row of vantu-guides' TSV, its guide aside.

    start and end are 0-based, end exclusive, forward coordinates of the stretch and the PAM;
    pam, guide_aligned and site_aligned are read on the site's strand (site_aligned: mismatched
    letters in lower case, '-' at RNA bulges; guide_aligned: '-' at DNA bulges). cfd and mit are
    None where the published models do not reach: a site with a bulge, a guide not of 20
    letters, a PAM not of 3 letters, pam_side=5. on_target marks the guide's own site, the first
    one without edits next to pam.
    """
    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[Tuple[str, ...]]
    _fields: ClassVar[Tuple[str, ...]]  # ("record", "start", "end", "strand", "pam", "mismatches", ...)
    def _asdict(self) -> Dict[str, Any]: ...
    @property
    def record(self) -> str: ...
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def strand(self) -> str: ...
    @property
    def pam(self) -> str: ...
    @property
    def mismatches(self) -> int: ...
    @property
    def dna_bulges(self) -> int: ...
    @property
    def rna_bulges(self) -> int: ...
    @property
    def guide_aligned(self) -> str: ...
    @property
    def site_aligned(self) -> str: ...
    @property
    def cfd(self) -> Optional[float]: ...
    @property
    def mit(self) -> Optional[float]: ...
    @property
    def on_target(self) -> bool: ...

@final
class DesignRow(
    Tuple[str, str, int, int, str, str, str, int, float, Tuple[int, ...], int, Optional[float], Optional[float],
          Tuple[str, ...]]
):
    """A candidate guide of a target, ranked: one row of vantu-guides --targets' TSV.

    guide is TARGET:START:STRAND; start and end as in GuideSite; cut is in forward coordinates
    (the letters before it); sites counts the off-target sites by edits, from 0 to the limits'
    sum, the own site left out (to_frame spreads it over sites_0 ... sites_E); the
    specificities are 100 / (1 + the scores' sum), unrounded, None where no site can be scored;
    flags holds polyT, gc_low, gc_high, multiple_exact, repetitive (to_frame: a comma list).
    """
    n_fields: ClassVar[int]
    n_sequence_fields: ClassVar[int]
    n_unnamed_fields: ClassVar[int]
    __match_args__: ClassVar[Tuple[str, ...]]
    _fields: ClassVar[Tuple[str, ...]]  # ("guide", "record", "start", "end", "strand", "pam", "sequence", ...)
    def _asdict(self) -> Dict[str, Any]: ...
    @property
    def guide(self) -> str: ...
    @property
    def record(self) -> str: ...
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def strand(self) -> str: ...
    @property
    def pam(self) -> str: ...
    @property
    def sequence(self) -> str: ...
    @property
    def cut(self) -> int: ...
    @property
    def gc(self) -> float: ...
    @property
    def sites(self) -> Tuple[int, ...]: ...
    @property
    def off_targets(self) -> int: ...
    @property
    def mit_specificity(self) -> Optional[float]: ...
    @property
    def cfd_specificity(self) -> Optional[float]: ...
    @property
    def flags(self) -> Tuple[str, ...]: ...

class Index:
    """An index written by vantu-index (or build_index), one or sharded, held open until close()."""
    def __init__(self, base: _Path) -> None: ...
    @property
    def records(self) -> List[Record]: ...
    @property
    def base(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> Index: ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None: ...
    def find(
        self,
        pattern: _Letters,
        k: int = 3,
        strand: str = "both",
        all: bool = False,
        max_hits: int = 1000000,
        max_readings: int = 256,
        name: _Letters = "pattern",
    ) -> List[Hit]:
        """Every place where pattern aligns with at most k edits, as vantu-find writes them.

        Ctrl-C stops the search (KeyboardInterrupt).
        """
    def find_many(
        self,
        patterns: Iterable[Union[_Letters, Tuple[_Letters, _Letters]]],
        k: int = 3,
        threads: int = 0,
        strand: str = "both",
        all: bool = False,
        batch: int = 4096,
        max_hits: int = 1000000,
        max_readings: int = 256,
    ) -> FoundPatterns:
        """Searches many patterns on threads (0: every processor, up to 1024): (name, hits) in input order.

        Ctrl-C stops the helpers (KeyboardInterrupt); the iterator ends then.
        """
    def pcr(
        self,
        forward: str,
        reverse: str,
        k: int = 2,
        min_size: int = 50,
        max_size: int = 3000,
        three_prime: int = 0,
        max_hits: int = 1000000,
        max_readings: int = 256,
        name: str = "pair",
    ) -> List[Product]:
        """The products a primer pair amplifies, as vantu-pcr finds them. Ctrl-C stops the search."""
    def guides(
        self,
        guides: Iterable[Union[_Letters, Tuple[_Letters, _Letters]]],
        pam: str = "NGG",
        alt_pams: Union[str, Iterable[str], None] = (),  # "NAG,NGA" or ["NAG", "NGA"]
        mismatches: int = 4,
        dna_bulges: int = 0,
        rna_bulges: int = 0,
        threads: int = 0,
        pam_side: int = 3,
        max_sites: int = 1000000,
    ) -> List[Tuple[str, List[GuideSite]]]:
        """Every site of each guide, as vantu-guides -g writes them: (name, sites) in input order.

        A bare sequence is named guide_N. to_frame(results) gives a DataFrame with a 'guide'
        column first. Ctrl-C stops the search (KeyboardInterrupt).
        """
    def design(
        self,
        regions: Iterable[Union[_Letters, Tuple[_Letters, int, int], Tuple[_Letters, int, int, _Letters]]],
        pam: str = "NGG",
        alt_pams: Union[str, Iterable[str], None] = (),
        mismatches: int = 4,
        dna_bulges: int = 0,
        rna_bulges: int = 0,
        guide_length: int = 20,
        max_off_targets: int = 1000,
        threads: int = 0,
        pam_side: int = 3,
    ) -> List[DesignRow]:
        """Every candidate guide of the regions, ranked as vantu-guides --targets ranks them.

        regions: "REC:START-END" (1-based, inclusive) or (record, start, end[, name]) (0-based,
        as BED). to_frame(rows) gives vantu-guides' columns. Ctrl-C stops the search
        (KeyboardInterrupt).
        """

def build_index(
    fasta: _Path,
    base: _Path,
    memory: Union[int, str, None] = None,
    threads: int = 0,
    circular: Union[str, Iterable[str]] = (),  # "all", one record's name, or names
    shard_size: Union[int, str, None] = None,
    sample_every: int = 10,
) -> List[Record]:
    """Indexes every record of a FASTA or FASTQ file under base, as vantu-index does.

    Ctrl-C stops the build between its steps (KeyboardInterrupt) and leaves nothing under base.
    """

def to_frame(results: Iterable[Any]) -> Any:
    """The results as a pandas.DataFrame: Hit, Record, Product (flat), GuideSite or DesignRow lists,
    or the (name, results) pairs of find_many ('pattern' first) or guides ('guide' first)."""
