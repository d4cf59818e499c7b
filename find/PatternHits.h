// The hits of one pattern on both strands, mapped onto the records of the
// index, each with its true edit distance and alignment.
#pragma once

#include <vector>

#include "Hit.h"
#include "index/IndexTypes.h"
#include "index/RecordTable.h"

// Appends the pattern's hits in output order: by record, start, end, then
// strand. Hits never span two records; letters that were not A, C, G, T or U
// in the sequence file match no pattern letter. Reads the index only; throws
// DamagedIndexError when the index turns out not to hold what it claims, and
// TooManyOccurrencesError when a strand has more than settings.maxHits.
void findPatternHits(std::vector<Hit_s> & hits, seqan::String<seqan::Dna> const & pattern, TIndexIt const & root,
                     RecordTable_s const & records, FindSettings_s const & settings);

// The same for a pattern searched as several concrete readings (of its
// degenerate letters): a stretch found by more than one keeps the smallest
// distance, and the distance of each hit is against its best reading.
void findPatternHits(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings,
                     TIndexIt const & root, RecordTable_s const & records, FindSettings_s const & settings);
