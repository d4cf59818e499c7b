// The hits of one pattern on both strands, mapped onto the records of the
// index, each with its true edit distance and alignment.
#pragma once

#include <string>
#include <vector>

#include "index/IndexTypes.h"
#include "index/RecordTable.h"
#include "search/CircularJunctions.h"
#include "search/Hit.h"

// Appends the pattern's hits in output order: by record, start, end, then
// strand. Hits never span two records; letters that were not A, C, G, T or U
// in the sequence file match no pattern letter. With the junctions of
// circular records (prepared for the pattern's length), hits across a
// record's origin are found too: they start inside it and end past its
// length, and places are taken around the circle. Reads the index only; throws
// DamagedIndexError when the index turns out not to hold what it claims, and
// TooManyOccurrencesError when a strand has more than settings.maxHits.
void findPatternHits(std::vector<Hit_s> & hits, seqan::String<seqan::Dna> const & pattern, TIndexIt const & root,
                     RecordTable_s const & records, FindSettings_s const & settings);

// Whether a pattern of this many letters is found by a scan of the records
// rather than by the search by segments: patterns whose k + 2 segments are of
// one letter, or of two where their seeds would cost more than a scan. The
// scan takes every end within k (see FindSettings_s::everyEnd) and places them.
bool scannedRatherThanSearched(size_t letters, uint16_t k);

// How findPatternHits finds a pattern's hits: through the index; by the
// scan of the records; or, for a long pattern with many edits whose
// segments cost more than a scan of this text (see LongPatternScan.h), by
// the scan on the windows the bit-parallel search finds a stretch within k in.
enum class HitsWay
{
    Index,
    Scan,
    GatedScan
};
HitsWay hitsWay(size_t letters, uint16_t k, uint64_t textLetters);

// Keeps one hit per place on each strand (see findPatternHits), for hits
// found with allStretches and sifted since; leaves them in output order.
void keepOneHitPerPlace(std::vector<Hit_s> & hits, RecordTable_s const & records);

// The letters of [start, end) of a record, masked letters as N; on a circular
// record end may pass its length, the letters going on from its start.
std::string recordLetters(TIndex const & index, RecordTable_s const & records, uint32_t record, uint64_t start,
                          uint64_t end);

// The same for a pattern searched as several concrete readings (of its
// degenerate letters): a stretch found by more than one keeps the smallest
// distance, and the distance of each hit is against its best reading.
void findPatternHits(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings,
                     TIndexIt const & root, RecordTable_s const & records, FindSettings_s const & settings,
                     CircularJunctions const * junctions = nullptr);
// The same, the way given (the cross-checks of the ways against each other).
void findPatternHits(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings,
                     TIndexIt const & root, RecordTable_s const & records, FindSettings_s const & settings,
                     CircularJunctions const * junctions, HitsWay way);
