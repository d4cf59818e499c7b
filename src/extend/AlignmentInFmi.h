// Seed extension: the alignment map, the left extension by backtracking
// through the FM index, and the right extension with the occurrence report.
#pragma once

#include <cstdint>
#include <iostream>
#include <set>
#include <unordered_map>

#include <absl/container/flat_hash_map.h>
#include <utility>
#include <vector>

#include "candidate/Candidate.h"
#include "index/IndexTypes.h"
#include "TextPath.h"

// Where a partial alignment stands: next pattern letter, seed segment and text
// string (a vertex of one row may be held by its text position).
struct AligmentPosition
{
    TPatternIt patternIt;
    uint16_t seedSegment = 0;
    TIndexIt indexIt;
    uint64_t textPos = NO_TEXT_POS;

    AligmentPosition() = default;
    AligmentPosition(TPatternIt const & patternIt, uint16_t seedSegment, TIndexIt const & indexIt,
                     uint64_t textPos = NO_TEXT_POS);
    void init(TPatternIt const & patternIt, uint16_t seedSegment, TIndexIt const & indexIt,
              uint64_t textPos = NO_TEXT_POS);
};

bool operator==(AligmentPosition const & a, AligmentPosition const & b);

namespace std {
template <>
struct hash<AligmentPosition>
{
    size_t operator()(AligmentPosition const & key) const;
};
}  // namespace std

struct ExtendingSeedState
{
    TPatternIt patternIt;
    uint16_t seedSegment = 0;
    TIndexIt indexIt;
    uint16_t errors = 0;      // all errors so far, the seed's included
    uint16_t seedErrors = 0;  // errors of the seed the state grew from
    uint64_t textPos = NO_TEXT_POS;

    ExtendingSeedState() = default;
    ExtendingSeedState(TPatternIt const & patternIt, TIndexIt const & indexIt, uint16_t errors, uint16_t seedSegment,
                       uint16_t seedErrors, uint64_t textPos = NO_TEXT_POS);
    void init(uint16_t errors, uint16_t seedErrors);
};

// The map's own hash spreads the position's hash over all bits: the open
// addressing of the flat map reads its low and high bits apart.
struct AligmentPositionHash
{
    size_t operator()(AligmentPosition const & key) const
    {
        return std::hash<AligmentPosition>()(key) * 0x9E3779B97F4A7C15ull;
    }
};

// Open addressing, no allocation per entry: the maps of the left extension
// are filled and emptied at every step.
typedef absl::flat_hash_map<AligmentPosition, ExtendingSeedState, AligmentPositionHash> AlignmentMap;
typedef std::pair<AligmentPosition, ExtendingSeedState> AlignmentMapEntry;

AlignmentMapEntry newAlignmentMapEntry(ExtendingSeedState const & state);
// Inserts the entry, or lowers the errors of the equal-keyed one; true when the map changed.
// A finished alignment's vertex of one row goes in known by its text position, as
// the walks along the text leave theirs, so that the two ways meet on one key.
bool AlignmentMapInsert(AlignmentMap & map, AlignmentMapEntry entry);

// The step maps of one seed's backtracking, empty between seeds.
struct StepMaps_s
{
    AlignmentMap currentStep, nextStep, afterNextStep;
};

// What a thread's left extensions reuse from one pattern to the next: the
// private copy of the pattern, its segment ends and the step maps. The
// finished alignments' pattern iterators point into the copy, which holds
// until the next extension. No two threads share one.
struct ExtendWorkspace_s
{
    seqan::String<seqan::Dna> copy;
    seqan::String<TPatternIt> seedEnds;
    StepMaps_s stepMaps;
};

// Seeds of two rows up to this many are extended from each of their rows,
// located together, rather than from their interval. A row is walked along
// the text, where a matching letter before it is never traded for an edit;
// an interval tries every edit while it holds several rows. The stretches
// of the fewest edits, and so every end's and every place's, are the same
// either way; the interval's may hold more stretches one edit worse. So the
// search leaves it off (0) where its stretches are printed as found, and a
// caller that keeps only places or ends turns it on (SeedRowsLocated). Per
// thread, as positionsInUse.
inline TIndexSize & seedRowsLocated()
{
    thread_local TIndexSize most = 0;
    return most;
}

// The seeds of up to this many rows extended row by row, for as long as it lives.
class SeedRowsLocated
{
public:
    explicit SeedRowsLocated(TIndexSize most) : before_(seedRowsLocated()) { seedRowsLocated() = most; }
    ~SeedRowsLocated() { seedRowsLocated() = before_; }
    SeedRowsLocated(SeedRowsLocated const &) = delete;
    SeedRowsLocated & operator=(SeedRowsLocated const &) = delete;

private:
    TIndexSize before_;
};

// Rows of a seed located for the row-by-row extension where it is on: a
// string of a few rows is most often that many copies of one stretch
// (related strains, repeats), whose interval stays wide for many steps.
TIndexSize const SEED_ROWS_LOCATED = 256;

// Extends every seed of the table to the first letter of the (reversed) pattern.
void extendLeft(AlignmentMap & alignMap, candidate::TCandidateTable const & candidateTable,
                seqan::String<seqan::Dna> const & pattern, uint16_t k, bool verbose);
// The same with the containers of the workspace.
void extendLeft(AlignmentMap & alignMap, candidate::TCandidateTable const & candidateTable,
                seqan::String<seqan::Dna> const & pattern, uint16_t k, bool verbose, ExtendWorkspace_s & workspace);
void backtracking(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors);
void backtracking(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors, StepMaps_s & stepMaps);
// The two ways backtracking goes: step maps for any seed, a walk along the
// text for a seed of one suffix-array row. Both give the same finished states.
void backtrackingByStepMaps(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors);
void backtrackingByStepMaps(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors,
                            StepMaps_s & stepMaps);
bool backtrackingAlongText(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors);
void backtrakingNextStep(AlignmentMap & alignMap, AlignmentMap & nextStep, AlignmentMap & afterNextStep,
                         ExtendingSeedState const & state, uint16_t maxErrors);

template <typename TText>
struct FinalOccurence
{
    typename seqan::Size<TText>::Type beginPosition;
    typename seqan::Size<TText>::Type endPosition;
    uint16_t errors;
};

template <typename TText>
struct LessFinalOccurenceBeginPositionFirst
{
    bool operator()(FinalOccurence<TText> const & a, FinalOccurence<TText> const & b) const
    {
        if (a.beginPosition != b.beginPosition)
            return a.beginPosition < b.beginPosition;
        return a.endPosition < b.endPosition;
    }
};

typedef FinalOccurence<seqan::String<seqan::Dna> > TOccurrence;
typedef std::set<TOccurrence, LessFinalOccurenceBeginPositionFirst<seqan::String<seqan::Dna> > > TOccurrenceSet;

// Banded alignment of pattern letters u..m-1 against the text from s on, with
// at most b errors; on success gives its cost and the end of the text part.
bool alignRightPart(seqan::String<seqan::Dna> const & pattern, size_t u, seqan::String<seqan::Dna> const & text,
                    uint64_t s, uint16_t b, uint16_t & cost, uint64_t & endPosition);

// True when pattern and text[begin, end) are at most maxErrors edits apart
// (banded edit distance, stopped once every cell of a row is past it).
bool stretchWithinEdits(seqan::String<seqan::Dna> const & pattern, seqan::String<seqan::Dna> const & text,
                        uint64_t begin, uint64_t end, uint16_t maxErrors);

// Locates every left alignment, aligns the rest of the pattern and adds the
// occurrences; an occurrence already present keeps the smaller error count.
// Throws DamagedIndexError for a row the index holds no text position for,
// and TooManyOccurrencesError once the set holds more than maxOccurrences.
void collectOccurrences(TOccurrenceSet & occurrences, AlignmentMap const & alignMap,
                        seqan::String<seqan::Dna> const & pattern, TIndex const & index, uint16_t k,
                        size_t maxOccurrences = SIZE_MAX);
// Throws DamagedIndexError for an occurrence whose stretch does not hold the pattern within its errors.
void printOccurrences(std::ostream & out, TOccurrenceSet const & occurrences, seqan::String<seqan::Dna> const & pattern,
                      TIndex const & index);
void extendRight(AlignmentMap const & alignMap, seqan::String<seqan::Dna> const & pattern, TIndex const & index,
                 uint16_t k, bool verbose, std::ostream & out = std::cout);
