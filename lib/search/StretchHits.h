// A stretch of a record as a hit: its letters, its distance to a searched
// sequence and its alignment; the hits of the occurrences the search located;
// the order hits are kept in.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include <seqan/sequence.h>

#include "extend/AlignmentInFmi.h"
#include "front/interfaceMainFonction.h"
#include "index/IndexTypes.h"
#include "index/RecordTable.h"
#include "search/Hit.h"

// Letters [lo, hi) of a record, masked letters as N; on a circular record
// the positions go around the circle.
seqan::Dna5String recordWindow(TIndex const & index, RecordTable_s const & records, uint32_t r, int64_t lo, int64_t hi);

// The stretch's letters on the strand, each by table: on '-' reversed and
// complemented, N staying N.
std::string stretchLetters(seqan::Dna5String const & text, char strand);

// Hits in output order: by record, start, end, then strand; then, among
// hits of one stretch, by distance.
inline bool byPlace(Hit_s const & a, Hit_s const & b)
{
    return std::tie(a.record, a.start, a.end, a.strand) < std::tie(b.record, b.start, b.end, b.strand);
}

inline bool byPlaceThenDistance(Hit_s const & a, Hit_s const & b)
{
    return std::tie(a.record, a.start, a.end, a.strand, a.distance) <
           std::tie(b.record, b.start, b.end, b.strand, b.distance);
}

// Whether two hits lie on the same stretch and strand.
inline bool sameStretch(Hit_s const & a, Hit_s const & b)
{
    return a.record == b.record && a.start == b.start && a.end == b.end && a.strand == b.strand;
}

// Each reading as searched on a strand: reverse complemented on '-'.
seqan::String<seqan::Dna> searchedOn(seqan::String<seqan::Dna> const & reading, char strand);

// The core search's containers, kept on each thread from one pattern to the next.
SearchWorkspace_s & threadSearchWorkspace();

// Every stretch the search finds for the readings on one strand, as hits,
// unsorted; their occurrences found already when `found` has them.
void collectStrandHits(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings, char strand,
                       TIndexIt const & root, RecordTable_s const & records, FindSettings_s const & settings,
                       TOccurrenceSet const * found = nullptr);

// Aligns each hit chosen with the reading it was found for, when the caller
// asks for alignments: the stretch's letters, read back onto the forward
// text, are the ones its distance was taken on.
void alignChosenHits(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings, char strand,
                     FindSettings_s const & settings);

// Each reading's search reports the stretches it finds at its own distance,
// and a stretch found by one reading may lie closer to another: each hit
// takes the distance (and reading) of its best one, as the pattern's
// degenerate letters would give it.
void takeBestReadings(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings, char strand);
