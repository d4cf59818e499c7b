// The seeds of a pattern: its segments searched exactly or with one edit, by start segment and run length.
#include "filter/PatternFiltrer.h"

#include "browse/SegmentErrBrowse.h"
#include "candidate/seenLedger.h"
#include "SearchCancel.h"

using namespace seqan;
using candidate::Candidate_s;

namespace PatternFiltrer {

namespace {

// A candidate list that, when merging, keeps one candidate per vertex and mask.
class DistinctList
{
public:
    // `seen` is the workspace's set, emptied here.
    DistinctList(TCandidateList & list, bool merge, absl::flat_hash_set<CandidateKey_s, CandidateKeyHash> & seen)
        : list_(list), merge_(merge), seen_(seen)
    {
        if (merge_ && !seen_.empty())
            seen_.clear();  // keeps its storage unless it is large; a pass over it
    }

    // Moves the candidates appended to the list since `from` into place,
    // dropping those the list already holds.
    void keepDistinctFrom(size_t from)
    {
        if (!merge_)
            return;
        size_t kept = from;
        for (size_t i = from; i < length(list_); ++i)
        {
            CandidateKey_s key{fingerPrintOf(list_[i]), list_[i].firstErrMask};
            if (seen_.insert(key).second)
                list_[kept++] = list_[i];
        }
        resize(list_, kept);
    }

private:
    TCandidateList & list_;
    bool merge_;
    absl::flat_hash_set<CandidateKey_s, CandidateKeyHash> & seen_;
};

// Whether a segment's walk from the root starts from the index's table of
// short strings.
bool startsFromTable(TIndexIt const & root, String<Dna> const & segment, RootPrefixes const * prefixes)
{
    return prefixes != nullptr && prefixes->belongsTo(root) && isRoot(root) &&
           RootPrefixes::lettersOf(segment) > 0;
}

// A start segment's exact walk from the root, which starts a few letters
// down where the index's table of short strings is at hand; false where
// those letters do not occur.
bool walkFromRoot(SegmentErrBrowse::ExactWalk_s & walk, TCandidateList & list, TIndexIt const & root,
                  String<Dna> const & segment, RootPrefixes const * prefixes)
{
    walk = SegmentErrBrowse::ExactWalk_s{&list, candidate::makeCandidate(root, ERR_ALL), &segment, 0};
    if (!startsFromTable(root, segment, prefixes))
        return true;
    walk.walked = RootPrefixes::lettersOf(segment);
    return prefixes->walk(walk.candidate.indexIt, segment);
}

// The seed lists of a start segment, from its exact list.
void filtrateFromExactList(TSeedLists & seedLists, TCandidateList & current, TSegmentPosition const & segmentPosition,
                           bool mergeDuplicates, FilterWorkspace_s & workspace)
{
    TCandidateList & previous = workspace.previous;
    TSegmentPosition const segmentsEnd = end(container(segmentPosition), Rooted());
    seenLedger::CadidateLogger_s log;
    CancelPoll poll;
    for (TSegmentPosition segment = segmentPosition + 1; segment != segmentsEnd; ++segment)
    {
        bool const isLastSegment = segment + 1 == segmentsEnd;
        clear(previous);
        swap(previous, current);
        seenLedger::clear(log);

        TCandidateList exact;
        workspace.lists.take(exact);
        DistinctList distinctCurrent(current, mergeDuplicates, workspace.seenCurrent);
        DistinctList distinctExact(exact, mergeDuplicates, workspace.seenExact);
        for (Candidate_s const & cand : previous)
        {
            poll.step(static_cast<uint32_t>(length(*segment)));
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
    emptyForReuse(previous);
    emptyForReuse(current);
}

// The exact lists of every start segment of every pattern: their walks from
// the root, most of the index look-ups, are interleaved.
void walkFromRootInTurn(std::vector<std::vector<TCandidateList> > & exactLists, TIndexIt const & rootIterator,
                        std::vector<TSegments const *> const & segments, RootPrefixes const * prefixes,
                        std::vector<SegmentErrBrowse::ExactWalk_s> & walks)
{
    for (TSegments const * patternSegments : segments)
        for (size_t s = 0; s + 1 < length(*patternSegments); ++s)
            if (startsFromTable(rootIterator, (*patternSegments)[s], prefixes))
                prefixes->prefetch((*patternSegments)[s]);
    walks.clear();
    for (size_t p = 0; p < segments.size(); ++p)
    {
        size_t const n = length(*segments[p]);
        if (n < 2)
        {
            exactLists[p].clear();
            continue;
        }
        exactLists[p].resize(n - 1);
        for (size_t s = 0; s + 1 < n; ++s)
        {
            emptyForReuse(exactLists[p][s]);
            SegmentErrBrowse::ExactWalk_s walk;
            if (walkFromRoot(walk, exactLists[p][s], rootIterator, (*segments[p])[s], prefixes))
                walks.push_back(walk);
        }
    }
    SegmentErrBrowse::filtrateExactSegmentsInTurn(walks);
}

// The searches from the start segments read the text before each seed held
// by its position: prefetched at once for every pattern. Inlined: a function
// of nothing but reads and prefetches counts as one without effects, and the
// compiler would drop the call.
__attribute__((always_inline)) inline void prefetchTextBeforeSeeds(
    std::vector<std::vector<TCandidateList> > const & exactLists, size_t patterns)
{
    for (size_t p = 0; p < patterns; ++p)
        for (TCandidateList const & list : exactLists[p])
            for (Candidate_s const & seed : list)
                if (isHeldByPosition(seed.textPos))
                    prefetchTextBefore(indexText(container(seed.indexIt)), seed.textPos);
}

}  // namespace

void filtrate(TCandidateTable & candidateTable, TIndexIt const & rootIterator, TSegments const & segments,
              bool mergeDuplicates, RootPrefixes const * prefixes)
{
    filtrateTogether(std::vector<TCandidateTable *>{&candidateTable}, rootIterator,
                     std::vector<TSegments const *>{&segments}, mergeDuplicates, prefixes);
}

void filtrateTogether(std::vector<TCandidateTable *> const & candidateTables, TIndexIt const & rootIterator,
                      std::vector<TSegments const *> const & segments, bool mergeDuplicates,
                      RootPrefixes const * prefixes)
{
    FilterWorkspace_s workspace;
    filtrateTogether(candidateTables, rootIterator, segments, workspace, mergeDuplicates, prefixes);
}

void filtrateTogether(std::vector<TCandidateTable *> const & candidateTables, TIndexIt const & rootIterator,
                      std::vector<TSegments const *> const & segments, FilterWorkspace_s & workspace,
                      bool mergeDuplicates, RootPrefixes const * prefixes)
{
    // Each start segment's lists are filled in place, not copied in. The
    // workspace's lists of patterns past these ones stay for later calls.
    std::vector<std::vector<TCandidateList> > & exactLists = workspace.exactLists;
    if (exactLists.size() < segments.size())
        exactLists.resize(segments.size());
    walkFromRootInTurn(exactLists, rootIterator, segments, prefixes, workspace.walks);
    prefetchTextBeforeSeeds(exactLists, segments.size());
    for (size_t p = 0; p < segments.size(); ++p)
    {
        TCandidateTable & candidateTable = *candidateTables[p];
        size_t const first = length(candidateTable);
        resize(candidateTable, first + exactLists[p].size());
        for (size_t s = 0; s < exactLists[p].size(); ++s)
        {
            workspace.seedLists.take(candidateTable[first + s]);
            filtrateFromExactList(candidateTable[first + s], exactLists[p][s], begin(*segments[p], Rooted()) + s,
                                  mergeDuplicates, workspace);
        }
    }
}

void recycleTable(TCandidateTable & candidateTable, FilterWorkspace_s & workspace)
{
    for (TSeedLists & seedLists : candidateTable)
    {
        for (TCandidateList & list : seedLists)
            workspace.lists.give(list);
        workspace.seedLists.give(seedLists);
    }
    clear(candidateTable);
}

void filtrateFromPatternSegmentPosition(TSeedLists & seedLists, TIndexIt const & rootIterator,
                                        TSegmentPosition const & segmentPosition, bool mergeDuplicates,
                                        RootPrefixes const * prefixes)
{
    TCandidateList current;
    SegmentErrBrowse::ExactWalk_s walk;
    if (walkFromRoot(walk, current, rootIterator, *segmentPosition, prefixes))
        SegmentErrBrowse::filtrateExactSegment(current, walk.candidate, *segmentPosition, walk.walked);
    FilterWorkspace_s workspace;
    filtrateFromExactList(seedLists, current, segmentPosition, mergeDuplicates, workspace);
}

}  // namespace PatternFiltrer
