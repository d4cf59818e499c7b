// Seeds of shape 0 1^j 0 over consecutive segments, collected by start
// segment s and run length j.
#pragma once

#include <vector>

#include <absl/container/flat_hash_set.h>

#include "browse/SegmentErrBrowse.h"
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

// A candidate and its edit kinds, as the merging of duplicates tells them apart.
struct CandidateKey_s
{
    CandidateFingerPrint_s fingerPrint;
    uint8_t mask;
    bool operator==(CandidateKey_s const & o) const { return fingerPrint == o.fingerPrint && mask == o.mask; }
};

struct CandidateKeyHash
{
    size_t operator()(CandidateKey_s const & key) const
    {
        // Spread over all bits: the flat set reads its low and high bits apart.
        return (std::hash<CandidateFingerPrint_s>()(key.fingerPrint) * 31 + key.mask) * 0x9E3779B97F4A7C15ull;
    }
};

// A list's storage is kept for reuse up to this many elements; past it, it
// goes back to the allocator. Filling that many dwarfs the one allocation,
// and the rare pattern with huge lists does not leave their memory held by
// its thread for the rest of the run.
size_t const KEPT_LIST_CAPACITY = 1024;

// Empties the list; its storage kept only up to KEPT_LIST_CAPACITY.
template <typename TList>
void emptyForReuse(TList & list)
{
    if (capacity(list) > KEPT_LIST_CAPACITY)
    {
        TList none;
        swap(list, none);
    }
    else
        clear(list);
}

// Emptied candidate lists and seed lists kept for reuse, their capacity
// kept: a list taken swaps places with a spare one.
template <typename TList>
class SparePool
{
public:
    // `into` (empty) becomes a spare list, when there is one.
    void take(TList & into)
    {
        if (count_ > 0)
            swap(into, spare_[--count_]);
    }
    // `from` is emptied into the pool; it is left without storage.
    void give(TList & from)
    {
        emptyForReuse(from);
        if (count_ == spare_.size())
            spare_.emplace_back();
        swap(spare_[count_++], from);
    }

private:
    std::vector<TList> spare_;  // grows (copying its lists) only while the thread warms up
    size_t count_ = 0;
};

// What a thread's filtrations reuse from one pattern to the next: the lists
// (the tables' too, once given back), the walks from the root and the sets
// that merge duplicates. No two threads share one.
struct FilterWorkspace_s
{
    SparePool<TCandidateList> lists;
    SparePool<TSeedLists> seedLists;
    std::vector<std::vector<TCandidateList> > exactLists;  // of each pattern's start segments
    std::vector<SegmentErrBrowse::ExactWalk_s> walks;
    TCandidateList previous;
    absl::flat_hash_set<CandidateKey_s, CandidateKeyHash> seenCurrent, seenExact;
    std::vector<TCandidateTable *> tables;
    std::vector<TSegments const *> segments;
};

// Empties the table, its lists given to the workspace for the next pattern's.
void recycleTable(TCandidateTable & candidateTable, FilterWorkspace_s & workspace);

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
// The same with the containers of the workspace.
void filtrateTogether(std::vector<TCandidateTable *> const & candidateTables, TIndexIt const & rootIterator,
                      std::vector<TSegments const *> const & segments, FilterWorkspace_s & workspace,
                      bool mergeDuplicates = true, RootPrefixes const * prefixes = nullptr);

// The seed lists of the start segment that segmentPosition stands at.
void filtrateFromPatternSegmentPosition(TSeedLists & seedLists, TIndexIt const & rootIterator,
                                        TSegmentPosition const & segmentPosition, bool mergeDuplicates = true,
                                        RootPrefixes const * prefixes = nullptr);

}  // namespace PatternFiltrer
