// One segment searched in the FM index from a candidate, exactly or with one edit of each kind.
#include "browse/SegmentErrBrowse.h"

#include "TextPath.h"

using namespace seqan;
using candidate::Candidate_s;

namespace SegmentErrBrowse {

namespace {

uint8_t const MASK_AFTER_INSERTION = ERR_INSERTION | ERR_SUBSTITUTION;
uint8_t const MASK_AFTER_LAST_DELETION = ERR_DELETION | ERR_SUBSTITUTION;

// Steps by every letter from `from` up to the segment's end. The one-edit
// searches step by step have vertices held by their rows only: a vertex held
// by its position goes along the text (see filtrateSegmentWithErrorStepwise).
bool walkRest(TIndexIt & it, TSegmentIt from)
{
    TSegmentIt const segmentEnd = end(container(from), Rooted());
    for (; from != segmentEnd; ++from)
        if (!goDown(it, *from))
            return false;
    return true;
}

void appendWithMask(TCandidates & candidates, Candidate_s result, uint8_t mask)
{
    result.firstErrMask = mask;
    appendValue(candidates, result);
}

void tryDeletion(TCandidates & candidates, Candidate_s const & candidate, TSegmentIt const & segmentIt, bool isLast)
{
    Candidate_s attempt = candidate;
    if (deletionErrIterate(attempt.indexIt, segmentIt))
        appendWithMask(candidates, attempt, isLast ? MASK_AFTER_LAST_DELETION : ERR_ALL);
}

void trySubstitution(TCandidates & candidates, Candidate_s const & candidate, TSegmentIt const & segmentIt, Dna c)
{
    Candidate_s attempt = candidate;
    if (substitutionErrIterate(attempt.indexIt, segmentIt, c))
        appendWithMask(candidates, attempt, ERR_ALL);
}

// True when the text at a held candidate's position begins with the segment's
// letters 0 .. last walked down by, the last first.
bool textBeginsWithWalk(Candidate_s const & candidate, String<Dna> const & segment, size_t last)
{
    String<Dna> const & text = indexText(container(candidate.indexIt));
    for (size_t j = 0; j <= last; ++j)
        if (text[candidate.textPos + j] != segment[last - j])
            return false;
    return true;
}

// The exact walk of a search that holds every vertex by its row.
bool walkByRows(TIndexIt & it, String<Dna> const & segment, size_t walked)
{
    for (size_t i = walked; i < length(segment); ++i)
        if (isLeaf(it) || !goDown(it, segment[i]))
            return false;
    return true;
}

// The exact walk of a search that holds vertices of one row by their position.
bool walkByRowsOrPositions(Candidate_s & candidate, String<Dna> const & segment, size_t walked)
{
    for (size_t i = walked; i < length(segment); ++i)
    {
        bool const heldByRow = !isHeldByPosition(candidate.textPos);
        if ((heldByRow && isLeaf(candidate.indexIt)) || !goDownAt(candidate.indexIt, candidate.textPos, segment[i]))
            return false;
        // Once its row is one the suffix array keeps, a vertex of one row
        // goes on by the text's letters; its string begins with the letters
        // walked, which the text must hold there.
        if (heldByRow && isSingleRow(candidate.indexIt))
        {
            holdWhenSampled(candidate.indexIt, candidate.textPos);
            if (isHeldByPosition(candidate.textPos) && !textBeginsWithWalk(candidate, segment, i))
                throw DamagedIndexError();
        }
    }
    return true;
}

}  // namespace

bool exactSegmentIterate(Candidate_s & candidate, String<Dna> const & segment, size_t walked)
{
    bool const byRows = !positionsInUse() && !isHeldByPosition(candidate.textPos);
    if (!(byRows ? walkByRows(candidate.indexIt, segment, walked) : walkByRowsOrPositions(candidate, segment, walked)))
        return false;
    candidate.firstErrMask = ERR_ALL;
    return true;
}

void filtrateExactSegment(TCandidates & candidates, Candidate_s candidate, String<Dna> const & segment, size_t walked)
{
    // The exact lists are the seeds, which the left extension walks along
    // the text from their position anyway.
    if (!exactSegmentIterate(candidate, segment, walked))
        return;
    holdLocated(candidate.indexIt, candidate.textPos);
    appendValue(candidates, candidate);
}

namespace {

// One exact walk taken a step at a time: the steps, checks and locating of
// exactSegmentIterate and filtrateExactSegment, in their order, but for the
// check of a row reached, made at the start of the next turn instead of at
// the end of this one, so that the row's mark can be prefetched in between.
// A row the suffix array keeps is read in three turns: its mark, then its
// text position (SA sample), then the text there, each prefetched the turn before.
class ExactWalkInTurn
{
public:
    explicit ExactWalkInTurn(ExactWalk_s const & walk)
        : index_(&container(walk.candidate.indexIt)),
          segment_(walk.segment),
          candidate_(walk.candidate),
          at_(walk.walked),
          positions_(positionsInUse())
    {
        prefetch();  // the first turn's reads, prefetched before any walk takes it
    }

    bool ended() const { return phase_ == Phase::Found || phase_ == Phase::Failed; }
    bool found() const { return phase_ == Phase::Found; }
    Candidate_s const & candidate() const { return candidate_; }

    // One turn; then asks for what the next one reads.
    void step()
    {
        if (phase_ == Phase::Walking)
            walkStep();
        else
            locateStep();
        if (!ended())
            prefetch();
    }

private:
    enum class Phase
    {
        Walking,
        Locating,
        Found,
        Failed
    };

    // How far the reads of a kept row's position (SA sample) have been prefetched.
    enum class SampleRead
    {
        None,
        Position,
        Text
    };

    TSearchLF const & lf() const { return indexLF(*index_); }
    TSearchRowMarks const & marks() const
    {
        return getFibre(getFibre(indexSA(*index_), FibreSparseString()), FibreIndicators());
    }

    // True while the reads of a kept row's position and of the text there
    // are prefetched, a turn each; false once they are at hand, or for a row
    // the suffix array does not keep.
    bool readingSample(TIndexSize row)
    {
        auto const & samples = getFibre(getFibre(indexSA(*index_), FibreSparseString()), FibreValues());
        switch (sampleRead_)
        {
        case SampleRead::None:
            if (!getValue(marks(), row))
                return false;
            sampleAt_ = getRank(marks(), row) - 1;
            if (sampleAt_ < length(samples))
                __builtin_prefetch(begin(samples, Standard()) + sampleAt_);
            sampleRead_ = SampleRead::Position;
            return true;
        case SampleRead::Position:
        {
            String<Dna> const & text = indexText(*index_);
            uint64_t const sample = sampleAt_ < length(samples) ? samples[sampleAt_] : length(text);
            if (sample < length(text))
                __builtin_prefetch(begin(text, Standard()) + sample);
            sampleRead_ = SampleRead::Text;
            return true;
        }
        case SampleRead::Text:
            break;
        }
        sampleRead_ = SampleRead::None;
        return false;
    }

    // Asks for what the next turn reads: the rank blocks of the vertex's
    // interval ends (and of its row's transform letter), and for a row to
    // check or locate, its mark.
    __attribute__((always_inline)) void prefetch() const
    {
        if (sampleRead_ != SampleRead::None || isHeldByPosition(candidate_.textPos))
            return;
        TIndexSize const begin = phase_ == Phase::Locating ? row_ : value(candidate_.indexIt).range.i1;
        if (checkPending_ || phase_ == Phase::Locating)
            prefetchRankBlock(marks(), begin);
        prefetchRankBlock(lf().bwt, begin);
        if (begin > 0)
            prefetchRankBlock(lf().bwt, begin - 1);
        TIndexSize const end = phase_ == Phase::Locating ? begin + 1 : normalisedRangeEnd(candidate_.indexIt);
        if (end > begin + 1)
            prefetchRankBlock(lf().bwt, end - 1);
    }

    void walkStep()
    {
        if (checkPending_)
        {
            if (readingSample(value(candidate_.indexIt).range.i1))
                return;
            checkPending_ = false;
            holdWhenSampled(candidate_.indexIt, candidate_.textPos);
            if (isHeldByPosition(candidate_.textPos) && !textBeginsWithWalk(candidate_, *segment_, at_ - 1))
                throw DamagedIndexError();
        }
        // Letters read from the text follow the ones its check has just read:
        // a vertex known by its text position walks on within the turn.
        do
        {
            if (at_ == length(*segment_))
            {
                walked();
                return;
            }
            bool const heldByRow = !isHeldByPosition(candidate_.textPos);
            if ((heldByRow && isLeaf(candidate_.indexIt)) ||
                !goDownAt(candidate_.indexIt, candidate_.textPos, (*segment_)[at_]))
            {
                phase_ = Phase::Failed;
                return;
            }
            ++at_;
            // Only a search that holds vertices by their position checks
            // whether the suffix array keeps a row it reaches.
            checkPending_ = positions_ && heldByRow && isSingleRow(candidate_.indexIt);
        } while (isHeldByPosition(candidate_.textPos));
    }

    // The whole segment walked: a vertex of one row held by its row is
    // located, as filtrateExactSegment does.
    void walked()
    {
        candidate_.firstErrMask = ERR_ALL;
        if (!positions_ || isHeldByPosition(candidate_.textPos) || !isSingleRow(candidate_.indexIt))
        {
            phase_ = Phase::Found;
            return;
        }
        phase_ = Phase::Locating;
        row_ = value(candidate_.indexIt).range.i1;
        steps_ = 0;
    }

    // One step of locatedStart's walk to a row the suffix array keeps.
    void locateStep()
    {
        if (readingSample(row_))
            return;
        passed_[steps_] = letterBeforeRow(lf(), row_);
        uint64_t sample;
        if (sampledPosition(*index_, row_, sample))
        {
            auto const & vertex = value(candidate_.indexIt);
            candidate_.textPos = checkedStart(*index_, sample, row_, passed_, steps_, vertex.repLen);
            holdByPosition(candidate_.indexIt, vertex.repLen, vertex.lastChar);
            phase_ = Phase::Found;
            return;
        }
        if (passed_[steps_] == NO_LETTER_BEFORE || steps_ == FastFMIndexConfig<>::SAMPLING)
            throw DamagedIndexError();
        row_ = checkedStepBack(lf(), row_, rowCount(*index_));
        ++steps_;
    }

    TIndex const * index_;
    String<Dna> const * segment_;
    Candidate_s candidate_;
    size_t at_;
    bool positions_;
    bool checkPending_ = false;
    Phase phase_ = Phase::Walking;
    SampleRead sampleRead_ = SampleRead::None;
    uint64_t sampleAt_ = 0;
    TIndexSize row_ = 0;
    unsigned steps_ = 0;
    uint8_t passed_[FastFMIndexConfig<>::SAMPLING + 1];
};

}  // namespace

void filtrateExactSegmentsInTurn(std::vector<ExactWalk_s> const & walks)
{
    // Kept for the thread's next call: this runs for every few patterns.
    thread_local std::vector<ExactWalkInTurn> inTurn;
    inTurn.clear();
    for (ExactWalk_s const & walk : walks)
        inTurn.emplace_back(walk);
    size_t going = inTurn.size();
    while (going > 0)
        for (ExactWalkInTurn & walk : inTurn)
        {
            if (walk.ended())
                continue;
            walk.step();
            going -= walk.ended();
        }
    for (size_t w = 0; w < walks.size(); ++w)
        if (inTurn[w].found())
            appendValue(*walks[w].found, inTurn[w].candidate());
}

bool deletionErrIterate(TIndexIt & it, TSegmentIt const & segmentIt)
{
    return walkRest(it, segmentIt + 1);
}

bool insertionErrIterate(TIndexIt & it, TSegmentIt const & segmentIt, Dna c)
{
    return goDown(it, c) && walkRest(it, segmentIt);
}

bool substitutionErrIterate(TIndexIt & it, TSegmentIt const & segmentIt, Dna c)
{
    if (c == *segmentIt)
        return false;
    return goDown(it, c) && walkRest(it, segmentIt + 1);
}

void browseErr(TCandidates & candidates, Candidate_s const & candidate, TSegmentIt const & segmentIt, bool isLast)
{
    tryDeletion(candidates, candidate, segmentIt, isLast);
    browseErrWoDeletion(candidates, candidate, segmentIt, isLast);
}

void browseErrWoDeletion(TCandidates & candidates, Candidate_s const & candidate, TSegmentIt const & segmentIt,
                         bool /*isLast*/)
{
    for (unsigned letter = 0; letter < ValueSize<Dna>::VALUE; ++letter)
    {
        Dna const c = letter;
        // Inserting c and putting c in place of the segment letter both go down by c first.
        Candidate_s down = candidate;
        if (!goDown(down.indexIt, c))
            continue;
        Candidate_s inserted = down;
        if (walkRest(inserted.indexIt, segmentIt))
            appendWithMask(candidates, inserted, ERR_ALL);
        if (c != *segmentIt && walkRest(down.indexIt, segmentIt + 1))
            appendWithMask(candidates, down, ERR_ALL);
    }
}

void browseErrWoInsertion(TCandidates & candidates, Candidate_s const & candidate, TSegmentIt const & segmentIt,
                          bool isLast)
{
    tryDeletion(candidates, candidate, segmentIt, isLast);
    for (unsigned letter = 0; letter < ValueSize<Dna>::VALUE; ++letter)
    {
        Dna const c = letter;
        if (c != *segmentIt)
            trySubstitution(candidates, candidate, segmentIt, c);
    }
}

void browseLastInsertion(TCandidates & candidates, Candidate_s const & candidate)
{
    for (unsigned letter = 0; letter < ValueSize<Dna>::VALUE; ++letter)
    {
        Candidate_s attempt = candidate;
        if (goDownAt(attempt.indexIt, attempt.textPos, Dna(letter)))
            appendWithMask(candidates, attempt, MASK_AFTER_INSERTION);
    }
}

void filtrateSegmentWithError(TCandidates & candidates, Candidate_s const & candidate, String<Dna> const & segment)
{
    if (!filtrateSegmentWithErrorAlongText(candidates, candidate, segment))
        filtrateSegmentWithErrorStepwise(candidates, candidate, segment);
}

void filtrateSegmentWithErrorStepwise(TCandidates & candidates, Candidate_s const & candidate,
                                      String<Dna> const & segment)
{
    // A segment without letters holds one edit only as an inserted text letter.
    if (empty(segment))
    {
        browseLastInsertion(candidates, candidate);
        return;
    }
    if (isHeldByPosition(candidate.textPos))
    {
        filtrateSegmentWithErrorAlongText(candidates, candidate, segment);  // the same candidates
        return;
    }

    // browseErr at every position of the working walk, in its order, with
    // three walks not taken again: the working walk's own step is the step
    // down by the segment letter; and in a segment s, the walk inserting
    // s[i-1] at position i is the one inserting it at i - 1 (both go down by
    // s[i-1] twice, then by s[i..]), as deleting s[i] is deleting s[i-1] when
    // the two are one letter; the found vertex is the same, with the mask of
    // its own position.
    Candidate_s working = candidate;
    TSegmentIt segmentIt = begin(segment, Rooted());
    size_t const m = length(segment);
    Candidate_s inserted, deleted;  // the walks at the position before
    bool insertedWalked = false, insertedFound = false, deletedWalked = false, deletedFound = false;
    for (size_t i = 0; i < m; ++i, ++segmentIt)
    {
        uint8_t kinds = ERR_ALL;
        if (i == 0 && candidate.firstErrMask == MASK_AFTER_INSERTION)
            kinds = ERR_INSERTION | ERR_SUBSTITUTION;
        else if (i == 0 && candidate.firstErrMask == MASK_AFTER_LAST_DELETION)
            kinds = ERR_DELETION | ERR_SUBSTITUTION;
        Dna const letterHere = *segmentIt;
        bool const isLast = i + 1 == m;

        bool const deletionRepeats = deletedWalked && segment[i - 1] == letterHere;
        deletedWalked = (kinds & ERR_DELETION) != 0;
        if (deletedWalked)
        {
            if (!deletionRepeats)
            {
                deleted = working;
                deletedFound = deletionErrIterate(deleted.indexIt, segmentIt);
            }
            if (deletedFound)
                appendWithMask(candidates, deleted, isLast ? MASK_AFTER_LAST_DELETION : ERR_ALL);
        }

        Candidate_s next;
        bool nextFound = false;
        bool const insertionRepeats = insertedWalked;
        Candidate_s const insertedBefore = inserted;
        bool const insertedBeforeFound = insertedFound;
        insertedWalked = (kinds & ERR_INSERTION) != 0;
        for (unsigned letter = 0; letter < ValueSize<Dna>::VALUE; ++letter)
        {
            Dna const c = letter;
            Candidate_s down = working;
            if (!goDown(down.indexIt, c))
                continue;
            if (insertedWalked)
            {
                if (insertionRepeats && c == segment[i - 1])
                {
                    if (insertedBeforeFound)
                        appendWithMask(candidates, insertedBefore, ERR_ALL);
                    if (c == letterHere)
                        inserted = insertedBefore, insertedFound = insertedBeforeFound;
                }
                else
                {
                    Candidate_s insertion = down;
                    bool const found = walkRest(insertion.indexIt, segmentIt);
                    if (found)
                        appendWithMask(candidates, insertion, ERR_ALL);
                    if (c == letterHere)
                        inserted = insertion, insertedFound = found;
                }
            }
            if (c == letterHere)
                next = down, nextFound = true;
            else if (walkRest(down.indexIt, segmentIt + 1))
                appendWithMask(candidates, down, ERR_ALL);
        }
        if (!nextFound)
            return;
        working = next;
    }
    // One letter inserted after the segment: inserting its last letter is
    // the walk inserting it before.
    for (unsigned letter = 0; letter < ValueSize<Dna>::VALUE; ++letter)
    {
        if (insertedWalked && Dna(letter) == segment[m - 1])
        {
            if (insertedFound)
                appendWithMask(candidates, inserted, MASK_AFTER_INSERTION);
            continue;
        }
        Candidate_s attempt = working;
        if (goDownAt(attempt.indexIt, attempt.textPos, Dna(letter)))
            appendWithMask(candidates, attempt, MASK_AFTER_INSERTION);
    }
}

namespace {

// True when the segment's letters from `from` on are the letters the path
// goes down by from vertex d on: the walk of the rest succeeds.
bool restFollowsPath(TextPath & path, size_t d, String<Dna> const & segment, size_t from)
{
    for (size_t j = from; j < length(segment); ++j, ++d)
        if (!path.hasLetterBefore(d, segment[j]))
            return false;
    return path.reach(d);
}

// The walks of the stepwise search, in its order, each a comparison of
// letters: at position i the working walk stands at vertex i; a deletion's
// walk ends at vertex m - 1, a substitution's at m, an insertion's at m + 1.
// Only the path's letter at vertex i leaves it, so of the four letters tried
// there only that one can insert or substitute. True when the working walk
// matched the whole segment: the exact search's walk, ending at vertex m.
bool browseAlongPath(TextPath & path, TCandidates & candidates, Candidate_s const & candidate,
                     String<Dna> const & segment)
{
    size_t const m = length(segment);
    auto append = [&](size_t d, uint8_t mask) {
        appendValue(candidates, candidate::makeCandidate(path.vertex(d), mask, path.position(d)));
    };
    for (size_t i = 0; i < m; ++i)
    {
        bool const isLast = i + 1 == m;
        uint8_t kinds = ERR_ALL;
        if (i == 0 && candidate.firstErrMask == MASK_AFTER_INSERTION)
            kinds = ERR_INSERTION | ERR_SUBSTITUTION;
        else if (i == 0 && candidate.firstErrMask == MASK_AFTER_LAST_DELETION)
            kinds = ERR_DELETION | ERR_SUBSTITUTION;

        if ((kinds & ERR_DELETION) && restFollowsPath(path, i, segment, i + 1))
            append(m - 1, isLast ? MASK_AFTER_LAST_DELETION : ERR_ALL);
        Dna letter;
        bool const leaves = path.letterBefore(i, letter);
        if (leaves && (kinds & ERR_INSERTION) && restFollowsPath(path, i + 1, segment, i))
            append(m + 1, ERR_ALL);
        if (leaves && letter != segment[i] && restFollowsPath(path, i + 1, segment, i + 1))
            append(m, ERR_ALL);
        if (!leaves || letter != segment[i])
            return false;
        path.reach(i + 1);
    }
    Dna letter;
    if (path.letterBefore(m, letter))
    {
        path.reach(m + 1);
        append(m + 1, MASK_AFTER_INSERTION);
    }
    return true;
}

}  // namespace

bool filtrateSegmentWithErrorAlongText(TCandidates & candidates, Candidate_s const & candidate,
                                       String<Dna> const & segment)
{
    if (empty(segment) || !isOneRowVertex(candidate.indexIt, candidate.textPos))
        return false;
    thread_local TextPath path;
    path.restart(candidate.indexIt, candidate.textPos);
    browseAlongPath(path, candidates, candidate, segment);
    return true;
}

void filtrateSegmentBothWays(TCandidates & withOneEdit, TCandidates & exact, Candidate_s const & candidate,
                             String<Dna> const & segment)
{
    if (empty(segment) || !isOneRowVertex(candidate.indexIt, candidate.textPos))
    {
        filtrateSegmentWithErrorStepwise(withOneEdit, candidate, segment);
        filtrateExactSegment(exact, candidate, segment);
        return;
    }
    // The exact walk is the working walk of the search with one edit; the
    // text's first suffix, the one leaf, has no letter to go on by.
    thread_local TextPath path;
    path.restart(candidate.indexIt, candidate.textPos);
    if (!browseAlongPath(path, withOneEdit, candidate, segment))
        return;
    Candidate_s found = candidate::makeCandidate(candidate.indexIt, ERR_ALL);
    path.heldAsFound(length(segment), found.indexIt, found.textPos);
    appendValue(exact, found);
}

}  // namespace SegmentErrBrowse
