#include "search/StretchHits.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include <seqan/align.h>
#include <seqan/bam_io.h>

#include "DegenerateLetters.h"
#include "front/interfaceMainFonction.h"
#include "search/StretchDistance.h"
#include "SearchCancel.h"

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

// The alignment of a searched sequence with a stretch within k edits of it,
// as SAM writes it. Any alignment within k edits keeps to the diagonals
// -k..k, so the band loses none.
std::vector<CigarOp_s> alignmentOf(Dna5String const & searched, Dna5String const & text, uint16_t k)
{
    TAlign align;
    resize(rows(align), 2);
    assignSource(row(align, 0), text);
    assignSource(row(align, 1), searched);
    int const band = static_cast<int>(k);
    int const score = globalAlignment(align, EDIT_COST, AlignConfig<>(), -band, band, LinearGaps());
    // A band wider than a sequence is long leaves SeqAn's banded alignment
    // without a path; such short sequences are aligned whole.
    if (score < -static_cast<int>(k) && std::min(length(text), length(searched)) <= k)
        globalAlignment(align, EDIT_COST, AlignConfig<>(), LinearGaps());
    return cigarOf(align);
}

// The hit at a stretch inside one record, or false when it is not within k.
bool hitAt(Hit_s & hit, Dna5String const & searched, Stretch const & at, char strand, TIndex const & index,
           RecordTable_s const & records, uint16_t k)
{
    Dna5String const text = textStretch(index, records, at.begin, at.end);
    if (!distanceWithin(hit.distance, searched, text, k))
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
             Stretch const & found, char strand, TIndex const & index, RecordTable_s const & records, uint16_t k,
             uint32_t reading)
{
    size_t const first = recordAt(records, found.begin);
    size_t const last = found.end > found.begin ? recordAt(records, found.end - 1) : first;
    Hit_s hit;
    hit.reading = reading;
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

void addOccurrenceHits(std::vector<Hit_s> & hits, String<Dna> const & searched, TOccurrenceSet const & occurrences,
                       char strand, TIndex const & index, RecordTable_s const & records, uint16_t k,
                       uint32_t reading)
{
    Dna5String const searched5 = searched;
    CancelPoll poll;
    for (TOccurrence const & occurrence : occurrences)
        poll.step(), addHits(hits, searched, searched5, Stretch{occurrence.beginPosition, occurrence.endPosition},
                             strand, index, records, k, reading);
}

}  // namespace

Dna5String recordWindow(TIndex const & index, RecordTable_s const & records, uint32_t r, int64_t lo, int64_t hi)
{
    SequenceRecord_s const & record = records.records[r];
    int64_t const length = static_cast<int64_t>(record.length);
    Dna5String window;
    for (int64_t p = lo; p < hi && length > 0;)
    {
        int64_t const at = ((p % length) + length) % length;
        int64_t const to = std::min(length, at + (hi - p));
        append(window, textStretch(index, records, record.start + at, record.start + to));
        p += to - at;
    }
    return window;
}

std::string stretchLetters(Dna5String const & text, char strand)
{
    size_t const n = length(text);
    std::string letters(n, 'N');
    Dna5 const * const from = begin(text, Standard());
    if (strand == '-')
        for (size_t i = 0; i < n; ++i)
            letters[n - 1 - i] = "TGCAN"[ordValue(from[i])];
    else
        for (size_t i = 0; i < n; ++i)
            letters[i] = DNA_LETTERS[ordValue(from[i])];
    return letters;
}

String<Dna> searchedOn(String<Dna> const & reading, char strand)
{
    String<Dna> searched = reading;
    if (strand == '-')
        reverseComplement(searched);
    return searched;
}

SearchWorkspace_s & threadSearchWorkspace()
{
    thread_local SearchWorkspace_s workspace;
    return workspace;
}

void collectStrandHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                       TIndexIt const & root, RecordTable_s const & records, FindSettings_s const & settings,
                       TOccurrenceSet const * found)
{
    for (size_t r = 0; r < readings.size(); ++r)
    {
        String<Dna> const searched = searchedOn(readings[r], strand);
        if (found != nullptr)
        {
            addOccurrenceHits(hits, searched, found[r], strand, container(root), records, settings.k,
                              static_cast<uint32_t>(r));
            continue;
        }
        TOccurrenceSet occurrences;
        searchPatternOccurrences(occurrences, searched, root, settings.k, threadSearchWorkspace(), settings.maxHits,
                                 settings.rootPrefixes);
        addOccurrenceHits(hits, searched, occurrences, strand, container(root), records, settings.k,
                          static_cast<uint32_t>(r));
    }
}

void alignChosenHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                     FindSettings_s const & settings)
{
    if (!settings.alignments || hits.empty())
        return;
    std::vector<Dna5String> searched(readings.size());
    std::vector<bool> made(readings.size(), false);
    Dna5String text;
    for (Hit_s & hit : hits)
    {
        if (!made[hit.reading])
        {
            searched[hit.reading] = searchedOn(readings[hit.reading], strand);
            made[hit.reading] = true;
        }
        text = strand == '-' ? reverseComplementLetters(hit.stretch) : hit.stretch;
        hit.cigar = alignmentOf(searched[hit.reading], text, settings.k);
    }
}

void takeBestReadings(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand)
{
    if (readings.size() < 2)
        return;
    std::vector<Dna5String> searched;
    for (String<Dna> const & reading : readings)
        searched.push_back(searchedOn(reading, strand));
    // Every combination of letter sets: their distance is the smallest any
    // reading has, so only a hit that some reading lies closer to is looked
    // at again, and the first reading of that distance is the one the walk
    // below would end on.
    std::vector<uint8_t> sets;
    bool const asSets = readingsAreLetterSets(sets, readings);
    if (asSets && strand == '-')
        reverseComplementSets(sets);
    Dna5String text;
    for (Hit_s & hit : hits)
    {
        text = strand == '-' ? reverseComplementLetters(hit.stretch) : hit.stretch;
        uint16_t distance = 0;
        if (asSets)
        {
            uint16_t const closer = static_cast<uint16_t>(hit.distance - 1);
            uint16_t smallest = 0;
            if (hit.distance == 0 || !distanceWithin(smallest, sets, text, closer))
                continue;
            for (uint32_t r = 0; r < searched.size(); ++r)
                if (distanceWithin(distance, searched[r], text, smallest))
                {
                    hit.distance = distance, hit.reading = r;
                    break;
                }
            continue;
        }
        for (uint32_t r = 0; r < searched.size() && hit.distance > 0; ++r)
        {
            uint16_t const closer = static_cast<uint16_t>(hit.distance - 1);
            if (r != hit.reading && distanceWithin(distance, searched[r], text, closer))
                hit.distance = distance, hit.reading = r;
        }
    }
}
