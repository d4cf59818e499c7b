#include "PatternHits.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include <seqan/align.h>
#include <seqan/bam_io.h>

#include "front/interfaceMainFonction.h"

using namespace seqan;

namespace {

typedef Align<Dna5String, ArrayGaps> TAlign;

Score<int, Simple> const EDIT_COST(0, -1, -1);

struct Stretch
{
    uint64_t begin;  // joined text
    uint64_t end;
};

// The text between begin and end with the masked letters as N, which
// matches no pattern letter.
Dna5String textStretch(TIndex const & index, RecordTable_s const & records, uint64_t begin, uint64_t end)
{
    Dna5String text = infix(indexText(index), begin, end);
    auto const runs = maskedRunsWithin(records, begin, end);
    for (size_t r = runs.first; r < runs.second; ++r)
    {
        MaskedRun_s const & run = records.masked[r];
        uint64_t const from = std::max(run.start, begin), to = std::min(run.start + run.length, end);
        for (uint64_t t = from; t < to; ++t)
            text[t - begin] = 'N';
    }
    return text;
}

std::vector<CigarOp_s> cigarOf(TAlign & align)
{
    String<CigarElement<> > cigar;
    getCigarString(cigar, row(align, 0), row(align, 1), std::numeric_limits<unsigned>::max());
    std::vector<CigarOp_s> ops;
    for (CigarElement<> const & element : cigar)
        ops.push_back(CigarOp_s{element.operation, element.count});
    return ops;
}

std::string stretchLetters(Dna5String const & text, char strand)
{
    std::string letters;
    for (Dna5 const c : text)
        letters += DNA_LETTERS[ordValue(c)];
    return strand == '-' ? reverseComplementLetters(letters) : letters;
}

// Aligns the whole searched sequence with the whole stretch; false when they
// are more than k edits apart. Any alignment within k edits keeps to the
// diagonals -k..k, so the band loses none.
bool alignHit(Hit_s & hit, Dna5String const & searched, Dna5String const & text, uint16_t k)
{
    int64_t const lengthDifference = static_cast<int64_t>(length(text)) - static_cast<int64_t>(length(searched));
    if (std::abs(lengthDifference) > k)
        return false;
    TAlign align;
    resize(rows(align), 2);
    assignSource(row(align, 0), text);
    assignSource(row(align, 1), searched);
    int const band = static_cast<int>(k);
    int const score = globalAlignment(align, EDIT_COST, AlignConfig<>(), -band, band, LinearGaps());
    if (score < -static_cast<int>(k))
        return false;
    hit.distance = static_cast<uint16_t>(-score);
    hit.cigar = cigarOf(align);
    return true;
}

// The hit at a stretch inside one record, or false when it is not within k.
bool hitAt(Hit_s & hit, Dna5String const & searched, Stretch const & at, char strand, TIndex const & index,
           RecordTable_s const & records, uint16_t k)
{
    Dna5String const text = textStretch(index, records, at.begin, at.end);
    if (!alignHit(hit, searched, text, k))
        return false;
    hit.record = static_cast<uint32_t>(recordAt(records, at.begin));
    uint64_t const recordStart = records.records[hit.record].start;
    hit.start = at.begin - recordStart;
    hit.end = at.end - recordStart;
    hit.strand = strand;
    hit.stretch = stretchLetters(text, strand);
    return true;
}

// The best placement of the searched sequence inside [begin, end) of one
// record, its text ends free; false when none is within k.
bool bestStretchWithin(Stretch & found, Dna5String const & searched, Stretch const & window, TIndex const & index,
                       RecordTable_s const & records, uint16_t k)
{
    if (window.end - window.begin + k < length(searched))
        return false;
    TAlign align;
    resize(rows(align), 2);
    assignSource(row(align, 0), textStretch(index, records, window.begin, window.end));
    assignSource(row(align, 1), searched);
    int const score = globalAlignment(align, EDIT_COST, AlignConfig<true, false, false, true>(), LinearGaps());
    if (score < -static_cast<int>(k))
        return false;
    auto & text = row(align, 0);
    auto & pattern = row(align, 1);
    found.begin = window.begin + toSourcePosition(text, toViewPosition(pattern, 0));
    found.end = window.begin + toSourcePosition(text, toViewPosition(pattern, length(searched) - 1) + 1);
    return true;
}

// A stretch the core search found; it reads masked letters as A and may run
// over a record's end. When it does not hold as a hit, the best placement
// near it inside each record it touches is taken instead.
void addHits(std::vector<Hit_s> & hits, String<Dna> const & searched, Dna5String const & searched5,
             Stretch const & found, char strand, TIndex const & index, RecordTable_s const & records, uint16_t k)
{
    size_t const first = recordAt(records, found.begin);
    size_t const last = found.end > found.begin ? recordAt(records, found.end - 1) : first;
    Hit_s hit;
    if (first == last && hitAt(hit, searched5, found, strand, index, records, k))
    {
        hits.push_back(hit);
        return;
    }
    // As the search read it, masked letters as A, the stretch holds the
    // pattern within k, or the index is not what it claims.
    if (!stretchWithinEdits(searched, indexText(index), found.begin, found.end, k))
        throw DamagedIndexError();
    uint64_t const margin = k;
    for (size_t r = first; r <= last; ++r)
    {
        SequenceRecord_s const & record = records.records[r];
        Stretch const window{std::max(record.start, found.begin > margin ? found.begin - margin : 0),
                             std::min(record.start + record.length, found.end + margin)};
        Stretch near;
        if (window.begin < window.end && bestStretchWithin(near, searched5, window, index, records, k) &&
            hitAt(hit, searched5, near, strand, index, records, k))
            hits.push_back(hit);
    }
}

bool byPlace(Hit_s const & a, Hit_s const & b)
{
    return std::tie(a.record, a.start, a.end, a.strand) < std::tie(b.record, b.start, b.end, b.strand);
}

bool sameStretch(Hit_s const & a, Hit_s const & b)
{
    return a.record == b.record && a.start == b.start && a.end == b.end && a.strand == b.strand;
}

// One hit per place: overlapping hits of one record form a place, which
// keeps its smallest distance, then its leftmost stretch. Hits are sorted.
void keepBestOfEachPlace(std::vector<Hit_s> & hits)
{
    size_t kept = 0;
    for (size_t i = 0; i < hits.size();)
    {
        size_t best = i;
        uint64_t placeEnd = hits[i].end;
        size_t j = i + 1;
        for (; j < hits.size() && hits[j].record == hits[i].record && hits[j].start < placeEnd; ++j)
        {
            placeEnd = std::max(placeEnd, hits[j].end);
            if (hits[j].distance < hits[best].distance)
                best = j;
        }
        if (best != kept)
            hits[kept] = std::move(hits[best]);
        ++kept;
        i = j;
    }
    hits.resize(kept);
}

bool byPlaceThenDistance(Hit_s const & a, Hit_s const & b)
{
    return std::tie(a.record, a.start, a.end, a.strand, a.distance) <
           std::tie(b.record, b.start, b.end, b.strand, b.distance);
}

// The hits of every reading on one strand (reverse complemented on '-').
void findStrandHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                    TIndexIt const & root, RecordTable_s const & records, FindSettings_s const & settings)
{
    std::vector<Hit_s> strandHits;
    for (String<Dna> const & reading : readings)
    {
        String<Dna> searched = reading;
        if (strand == '-')
            reverseComplement(searched);
        TOccurrenceSet occurrences;
        searchPatternOccurrences(occurrences, searched, root, settings.k, settings.maxHits);
        Dna5String const searched5 = searched;
        for (TOccurrence const & occurrence : occurrences)
            addHits(strandHits, searched, searched5, Stretch{occurrence.beginPosition, occurrence.endPosition},
                    strand, container(root), records, settings.k);
    }
    std::sort(strandHits.begin(), strandHits.end(), byPlaceThenDistance);
    strandHits.erase(std::unique(strandHits.begin(), strandHits.end(), sameStretch), strandHits.end());
    if (!settings.allStretches)
        keepBestOfEachPlace(strandHits);
    hits.insert(hits.end(), strandHits.begin(), strandHits.end());
}

}  // namespace

void findPatternHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, TIndexIt const & root,
                     RecordTable_s const & records, FindSettings_s const & settings)
{
    if (readings.empty() || empty(readings.front()))
        return;
    size_t const from = hits.size();
    if (settings.forward)
        findStrandHits(hits, readings, '+', root, records, settings);
    if (settings.reverse)
        findStrandHits(hits, readings, '-', root, records, settings);
    std::sort(hits.begin() + from, hits.end(), byPlace);
}

void findPatternHits(std::vector<Hit_s> & hits, String<Dna> const & pattern, TIndexIt const & root,
                     RecordTable_s const & records, FindSettings_s const & settings)
{
    findPatternHits(hits, std::vector<String<Dna> >{pattern}, root, records, settings);
}
