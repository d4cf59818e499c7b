#include "filter/PatternFiltrer.h"

#include <absl/container/flat_hash_set.h>

#include "browse/SegmentErrBrowse.h"
#include "candidate/seenLedger.h"

using namespace seqan;
using candidate::Candidate_s;

namespace PatternFiltrer {

namespace {

struct CandidateKey
{
    CandidateFingerPrint_s fingerPrint;
    uint8_t mask;
    bool operator==(CandidateKey const & o) const { return fingerPrint == o.fingerPrint && mask == o.mask; }
};

struct CandidateKeyHash
{
    size_t operator()(CandidateKey const & key) const
    {
        // Spread over all bits: the flat set reads its low and high bits apart.
        return (std::hash<CandidateFingerPrint_s>()(key.fingerPrint) * 31 + key.mask) * 0x9E3779B97F4A7C15ull;
    }
};

// A candidate list that, when merging, keeps one candidate per vertex and mask.
class DistinctList
{
public:
    DistinctList(TCandidateList & list, bool merge) : list_(list), merge_(merge) {}

    // Moves the candidates appended to the list since `from` into place,
    // dropping those the list already holds.
    void keepDistinctFrom(size_t from)
    {
        if (!merge_)
            return;
        size_t kept = from;
        for (size_t i = from; i < length(list_); ++i)
        {
            CandidateKey key{fingerPrintOf(list_[i]), list_[i].firstErrMask};
            if (seen_.insert(key).second)
                list_[kept++] = list_[i];
        }
        resize(list_, kept);
    }

private:
    TCandidateList & list_;
    bool merge_;
    absl::flat_hash_set<CandidateKey, CandidateKeyHash> seen_;
};

// A start segment's exact list: its walk from the root, which starts a few
// letters down where the index's table of short strings is at hand.
void filtrateFromRoot(TCandidateList & list, TIndexIt const & root, String<Dna> const & segment,
                      RootPrefixes const * prefixes)
{
    Candidate_s start = candidate::makeCandidate(root, ERR_ALL);
    size_t walked = 0;
    if (prefixes != nullptr && prefixes->belongsTo(root) && isRoot(root) &&
        length(segment) >= RootPrefixes::LETTERS)
    {
        if (!prefixes->walk(start.indexIt, segment))
            return;
        walked = RootPrefixes::LETTERS;
    }
    SegmentErrBrowse::filtrateExactSegment(list, start, segment, walked);
}

}  // namespace

void filtrate(TCandidateTable & candidateTable, TIndexIt const & rootIterator, TSegments const & segments,
              bool mergeDuplicates, RootPrefixes const * prefixes)
{
    size_t const n = length(segments);
    if (n < 2)
        return;
    // Each start segment's lists are filled in place, not copied in.
    size_t const first = length(candidateTable);
    resize(candidateTable, first + n - 1);
    for (size_t s = 0; s + 1 < n; ++s)
        filtrateFromPatternSegmentPosition(candidateTable[first + s], rootIterator, begin(segments, Rooted()) + s,
                                           mergeDuplicates, prefixes);
}

void filtrateFromPatternSegmentPosition(TSeedLists & seedLists, TIndexIt const & rootIterator,
                                        TSegmentPosition const & segmentPosition, bool mergeDuplicates,
                                        RootPrefixes const * prefixes)
{
    TSegmentPosition const segmentsEnd = end(container(segmentPosition), Rooted());
    seenLedger::CadidateLogger_s log;
    TCandidateList current;
    filtrateFromRoot(current, rootIterator, *segmentPosition, prefixes);

    for (TSegmentPosition segment = segmentPosition + 1; segment != segmentsEnd; ++segment)
    {
        bool const isLastSegment = segment + 1 == segmentsEnd;
        TCandidateList previous;
        swap(previous, current);
        seenLedger::clear(log);

        TCandidateList exact;
        DistinctList distinctCurrent(current, mergeDuplicates);
        DistinctList distinctExact(exact, mergeDuplicates);
        for (Candidate_s const & cand : previous)
        {
            unsigned char mask;
            if (seenLedger::contains(mask, log, cand))
                continue;
            seenLedger::add(log, cand);
            size_t const currentBefore = length(current);
            size_t const exactBefore = length(exact);
            if (isLastSegment)
                SegmentErrBrowse::filtrateExactSegment(exact, cand, *segment);
            else
                SegmentErrBrowse::filtrateSegmentBothWays(current, exact, cand, *segment);
            distinctCurrent.keepDistinctFrom(currentBefore);
            distinctExact.keepDistinctFrom(exactBefore);
        }
        resize(seedLists, length(seedLists) + 1);
        swap(back(seedLists), exact);
    }
}

}  // namespace PatternFiltrer
