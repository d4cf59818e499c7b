// The scan of the records for a pattern the search by segments would cost
// more on (see hitsWay): a window at a time, every end within k taken.
#pragma once

#include <vector>

#include <seqan/sequence.h>

#include "index/IndexTypes.h"
#include "index/RecordTable.h"
#include "search/Hit.h"

// The hits of a scanned pattern on one strand: as one per place, or every end (--all).
// `gated`: a long pattern, whose windows are narrow and taken only where
// the bit-parallel scan finds a stretch within k; one per place, its rows'
// starts are worked out only where they count, as for every end.
void scanStrand(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings, char strand,
                TIndex const & index, RecordTable_s const & records, FindSettings_s const & settings, bool gated);
