#include "search/CircularJunctions.h"

#include <algorithm>

#include "search/StretchHits.h"

using namespace seqan;

// Each window: the last `tail` letters of a circular record, then its first
// letters, as one record of the windows' own index.
struct CircularJunctions::Windows_s
{
    String<Dna> text;
    RecordTable_s records;
    std::vector<uint32_t> recordOf;  // the circular record of each window
    std::vector<uint64_t> tails;
    std::vector<uint32_t> words;  // the code of the WORD letters from each place on (past the end as A), sorted
    std::vector<uint64_t> heads;  // a bit for each code of FIRST letters that begins a word
    std::unique_ptr<TIndex> index;
    std::unique_ptr<TIndexIt> root;
};

namespace {

// Letters taken from each side of an origin for a sequence: more than any
// stretch within k edits holds, rounded up so that lengths share windows.
uint64_t junctionWidth(size_t letters, uint16_t k)
{
    uint64_t width = 64;
    while (width < letters + 2 * uint64_t(k) + 2)
        width *= 2;
    return width;
}

// Adds a run of masked letters after the others, joining it to the last when they touch.
void addMaskedRun(std::vector<MaskedRun_s> & runs, uint64_t start, uint64_t length)
{
    if (!runs.empty() && runs.back().start + runs.back().length >= start)
        runs.back().length = std::max(runs.back().length, start + length - runs.back().start);
    else
        runs.push_back(MaskedRun_s{start, length});
}

// The text of [from, to) of the joined text, with its masked runs, appended to the window being made.
void appendPiece(CircularJunctions::Windows_s & windows, TIndex const & index, RecordTable_s const & records,
                 uint64_t from, uint64_t to)
{
    uint64_t const at = length(windows.text);
    append(windows.text, infix(indexText(index), from, to));
    auto const runs = maskedRunsWithin(records, from, to);
    for (size_t r = runs.first; r < runs.second; ++r)
    {
        MaskedRun_s const & run = records.masked[r];
        uint64_t const begin = std::max(run.start, from), end = std::min(run.start + run.length, to);
        addMaskedRun(windows.records.masked, at + begin - from, end - begin);
    }
}

// The windows' FM index, made as SeqAn's indexCreate makes it but with the
// suffix array in memory: SeqAn's own sorts through an external string whose
// buffers, past an address-space limit (ulimit -v), fail unchecked.
void createWindowsIndex(TIndex & index)
{
    String<Dna> const & text = indexText(index);
    String<SAValue<TIndex>::Type> suffixArray;
    resize(suffixArray, length(text), Exact());
    createSuffixArray(suffixArray, text, Skew7());
    createLF(indexLF(index), text, suffixArray);
    setFibre(indexSA(index), indexLF(index), FibreLF());
    createCompressedSa(indexSA(index), suffixArray, countSequences(text));
}

// The letters of the windows' words (see mayHold), and of the heads of
// words looked up first: a bit each, so that most pieces are ruled out
// without a search.
size_t const WORD = 12;
size_t const FIRST = 8;

// The code of `letters` letters of a sequence (two bits a letter, the first
// highest) from `at` on, each read by `letterAt`.
template <typename LetterAt>
uint32_t wordCode(LetterAt letterAt, size_t at, size_t letters)
{
    uint32_t code = 0;
    for (size_t i = 0; i < letters; ++i)
        code = (code << 2) | letterAt(at + i);
    return code;
}

// The word of WORD letters from each place of the windows' text, sorted:
// past the text's end it reads A, so that a shorter word at its end is the
// prefix of one.
void makeWords(CircularJunctions::Windows_s & windows)
{
    String<Dna> const & text = windows.text;
    size_t const n = length(text);
    windows.words.clear();
    for (size_t at = 0; at < n; ++at)
        windows.words.push_back(
            wordCode([&](size_t i) { return i < n ? uint32_t(ordValue(text[i])) : 0u; }, at, WORD));
    std::sort(windows.words.begin(), windows.words.end());
    windows.heads.assign((size_t(1) << (2 * FIRST)) / 64, 0);
    for (uint32_t const word : windows.words)
    {
        uint32_t const head = word >> (2 * (WORD - FIRST));
        windows.heads[head / 64] |= uint64_t(1) << (head % 64);
    }
}

// Whether the windows' text may hold a stretch within k edits of a reading
// (`letterAt` its letters on the strand searched, m of them). Cut into k + 1
// pieces, the reading has one that such a stretch holds without an edit,
// and so the first letters of that piece (up to WORD) begin a word of the
// windows. The text's letters are read as they are, masked ones too: a
// stretch within k as the search reads it, or as its check does (N matching
// nothing), is within k of them too.
template <typename LetterAt>
bool mayHold(CircularJunctions::Windows_s const & windows, LetterAt letterAt, size_t m, uint16_t k)
{
    size_t const piece = m / (size_t(k) + 1);
    if (piece == 0)
        return true;
    size_t const letters = std::min(piece, WORD);
    unsigned const shift = static_cast<unsigned>(2 * (WORD - letters));
    for (size_t p = 0; p <= k; ++p)
    {
        uint32_t const prefix = wordCode(letterAt, p * piece, letters);
        if (letters >= FIRST)
        {
            uint32_t const head = prefix >> (2 * (letters - FIRST));
            if ((windows.heads[head / 64] >> (head % 64) & 1) == 0)
                continue;
        }
        auto const found = std::lower_bound(windows.words.begin(), windows.words.end(), prefix << shift);
        if (found != windows.words.end() && (*found >> shift) == prefix)
            return true;
    }
    return false;
}

// Whether the windows may hold any reading within k on the strand.
bool mayHoldAny(CircularJunctions::Windows_s const & windows, std::vector<String<Dna> > const & readings, char strand,
                uint16_t k)
{
    for (String<Dna> const & reading : readings)
    {
        size_t const m = length(reading);
        bool const held = strand == '-'
                              ? mayHold(windows, [&](size_t i) { return 3u - ordValue(reading[m - 1 - i]); }, m, k)
                              : mayHold(windows, [&](size_t i) { return uint32_t(ordValue(reading[i])); }, m, k);
        if (held)
            return true;
    }
    return false;
}

}  // namespace

void addJunctionHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                     CircularJunctions::Windows_s const & windows, RecordTable_s const & records,
                     FindSettings_s const & settings)
{
    // Where no reading may be within k anywhere in the windows, their search
    // finds nothing (nor too many), and is left out.
    if (!mayHoldAny(windows, readings, strand, settings.k))
        return;
    std::vector<Hit_s> windowHits;
    collectStrandHits(windowHits, readings, strand, *windows.root, windows.records, settings);
    for (Hit_s & hit : windowHits)
    {
        uint64_t const tail = windows.tails[hit.record];
        uint32_t const circular = windows.recordOf[hit.record];
        uint64_t const length = records.records[circular].length;
        if (hit.start >= tail || hit.end <= tail || hit.end - hit.start > length)
            continue;  // on one side of the origin, found in the record itself; or longer than the circle
        hit.start += length - tail;
        hit.end += length - tail;
        hit.record = circular;
        hits.push_back(std::move(hit));
    }
}

CircularJunctions::CircularJunctions(TIndex const & index, RecordTable_s const & records)
    : index_(index), records_(records)
{
    for (size_t r = 0; r < records.records.size(); ++r)
        if (records.records[r].circular && records.records[r].length > 0)
            circular_.push_back(static_cast<uint32_t>(r));
}

CircularJunctions::~CircularJunctions() = default;

bool CircularJunctions::prepared(size_t letters, uint16_t k) const
{
    return !any() || byWidth_.count(junctionWidth(letters, k)) > 0;
}

void CircularJunctions::prepare(size_t letters, uint16_t k)
{
    uint64_t const width = junctionWidth(letters, k);
    if (!any() || byWidth_.count(width) > 0)
        return;
    std::unique_ptr<Windows_s> windows(new Windows_s);
    for (uint32_t r : circular_)
    {
        SequenceRecord_s const & record = records_.records[r];
        uint64_t const side = std::min(record.length, width);
        uint64_t const start = length(windows->text);
        appendPiece(*windows, index_, records_, record.start + record.length - side, record.start + record.length);
        appendPiece(*windows, index_, records_, record.start, record.start + side);
        windows->records.records.push_back(SequenceRecord_s{"junction", "junction", start, 2 * side});
        windows->recordOf.push_back(r);
        windows->tails.push_back(side);
    }
    makeWords(*windows);
    windows->index.reset(new TIndex(windows->text));
    createWindowsIndex(*windows->index);
    windows->root.reset(new TIndexIt(*windows->index));
    byWidth_[width] = std::move(windows);
}

CircularJunctions::Windows_s const & CircularJunctions::windowsFor(size_t letters, uint16_t k) const
{
    return *byWidth_.at(junctionWidth(letters, k));
}
