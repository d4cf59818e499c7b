// Seeds of shape 0 1^j 0 over consecutive segments, collected by start
// segment s and run length j.
#pragma once

#include <vector>

#include "candidate/Candidate.h"
#include "index/IndexTypes.h"
#include "index/RootPrefixes.h"

namespace PatternFiltrer {

using candidate::TCandidateList;
using candidate::TSeedLists;
using candidate::TCandidateTable;
typedef seqan::StringSet<seqan::String<seqan::Dna> > TSegments;
// Position iterator on the segments: knows its set, so later segments are reachable.
typedef seqan::Iterator<TSegments const, seqan::Rooted>::Type TSegmentPosition;

// Appends one entry per start segment 0 .. n-2, each with its n-1-s seed lists.
// Candidates that stand at the same index vertex with the same edit kinds are
// expanded and stored once per step unless mergeDuplicates is off. The
// walks from the root start from the table of short strings when it is the
// root's index's; they find the same without.
void filtrate(TCandidateTable & candidateTable, TIndexIt const & rootIterator, TSegments const & segments,
              bool mergeDuplicates = true, RootPrefixes const * prefixes = nullptr);

// The tables of several patterns' segments, each appended to as filtrate
// appends to it: the walks of all their start segments from the root go in
// turn together, so that more of the index's reads overlap. The search of
// every pattern must hold vertices by their position or not alike.
void filtrateTogether(std::vector<TCandidateTable *> const & candidateTables, TIndexIt const & rootIterator,
                      std::vector<TSegments const *> const & segments, bool mergeDuplicates = true,
                      RootPrefixes const * prefixes = nullptr);

// The seed lists of the start segment that segmentPosition stands at.
void filtrateFromPatternSegmentPosition(TSeedLists & seedLists, TIndexIt const & rootIterator,
                                        TSegmentPosition const & segmentPosition, bool mergeDuplicates = true,
                                        RootPrefixes const * prefixes = nullptr);

}  // namespace PatternFiltrer
