// Seeds extended to whole occurrences: left by backtracking through the FM index (LF), right by Myers' bit-vectors.
#include "extend/AlignmentInFmi.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "extend/MyersBlock.h"
#include "SearchCancel.h"
#include "segment/PatternSegment.h"
#include "TextPath.h"

using namespace seqan;

// ---------------------------------------------------------------- alignment map

AligmentPosition::AligmentPosition(TPatternIt const & patternIt_, uint16_t seedSegment_, TIndexIt const & indexIt_,
                                   uint64_t textPos_)
    : patternIt(patternIt_), seedSegment(seedSegment_), indexIt(indexIt_), textPos(textPos_)
{
}

void AligmentPosition::init(TPatternIt const & patternIt_, uint16_t seedSegment_, TIndexIt const & indexIt_,
                            uint64_t textPos_)
{
    patternIt = patternIt_;
    seedSegment = seedSegment_;
    indexIt = indexIt_;
    textPos = textPos_;
}

bool operator==(AligmentPosition const & a, AligmentPosition const & b)
{
    return a.textPos == b.textPos && value(a.indexIt).range.i1 == value(b.indexIt).range.i1 &&
           normalisedRangeEnd(a.indexIt) == normalisedRangeEnd(b.indexIt) &&
           value(a.indexIt).repLen == value(b.indexIt).repLen && a.seedSegment == b.seedSegment &&
           &container(a.patternIt) == &container(b.patternIt) && position(a.patternIt) == position(b.patternIt);
}

size_t std::hash<AligmentPosition>::operator()(AligmentPosition const & key) const
{
    uint64_t h = (static_cast<uint64_t>(key.seedSegment) ^ value(key.indexIt).repLen) << 2;
    return h ^ position(key.patternIt) ^ normalisedRangeEnd(key.indexIt) ^ value(key.indexIt).range.i1 ^
           (key.textPos * 0x2545F4914F6CDD1Dull);
}

ExtendingSeedState::ExtendingSeedState(TPatternIt const & patternIt_, TIndexIt const & indexIt_, uint16_t errors_,
                                       uint16_t seedSegment_, uint16_t seedErrors_, uint64_t textPos_)
    : patternIt(patternIt_),
      seedSegment(seedSegment_),
      indexIt(indexIt_),
      errors(errors_),
      seedErrors(seedErrors_),
      textPos(textPos_)
{
}

void ExtendingSeedState::init(uint16_t errors_, uint16_t seedErrors_)
{
    errors = errors_;
    seedErrors = seedErrors_;
}

AlignmentMapEntry newAlignmentMapEntry(ExtendingSeedState const & state)
{
    return AlignmentMapEntry(AligmentPosition(state.patternIt, state.seedSegment, state.indexIt, state.textPos), state);
}

bool AlignmentMapInsert(AlignmentMap & map, AlignmentMapEntry entry)
{
    auto inserted = map.insert(entry);
    if (inserted.second)
        return true;
    ExtendingSeedState & stored = inserted.first->second;
    if (entry.second.errors < stored.errors)
    {
        stored.init(entry.second.errors, entry.second.seedErrors);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- locating

namespace {

// A row on its way to a text position, with the alignment it is a row of.
struct LocatedRow_s
{
    TIndexSize row;
    uint64_t pos;
    ExtendingSeedState const * state;
    bool damaged;
    bool sampled;  // row holds the rank of its sample, pos the steps to it
};

// Each unlocated row's LF steps back to a row with a sampled text position
// (as locateRow), the rows' steps side by side and each row's next look-ups
// asked for a round ahead: the steps of one row wait on memory one after
// another, those of many overlap. The samples are read once every row has
// found its own; a row of an alignment (a state given) has its right part's
// text asked for. A row that cannot be located is marked damaged, to be
// reported in its turn.
void locateRows(std::vector<LocatedRow_s> & rows, std::vector<uint32_t> & open, TIndex const & index)
{
    auto const & sparse = getFibre(indexSA(index), FibreSparseString());
    auto const & marks = getFibre(sparse, FibreIndicators());
    auto const & samples = getFibre(sparse, FibreValues());
    TSearchLF const & lf = indexLF(index);
    String<Dna> const & text = indexText(index);
    uint64_t const textLength = length(text);
    open.clear();
    for (uint32_t i = 0; i < rows.size(); ++i)
        if (!isHeldByPosition(rows[i].pos))
        {
            open.push_back(i);
            prefetchRankBlock(marks, rows[i].row);
            prefetchRankBlock(lf.bwt, rows[i].row);
        }
    for (unsigned steps = 0; steps <= FastFMIndexConfig<>::SAMPLING && !open.empty(); ++steps)
    {
        size_t kept = 0;
        for (uint32_t const i : open)
        {
            LocatedRow_s & at = rows[i];
            if (getValue(marks, at.row))
            {
                // The row's sample, by its rank among the sampled rows, read below.
                at.row = getRank(marks, at.row);
                at.damaged = at.row == 0 || at.row > length(samples);
                at.pos = steps;
                at.sampled = true;
                if (!at.damaged)
                    __builtin_prefetch(begin(samples, Standard()) + (at.row - 1));
                continue;
            }
            at.row = lf(at.row);
            if (at.row > textLength)
            {
                at.damaged = true;
                continue;
            }
            prefetchRankBlock(marks, at.row);
            prefetchRankBlock(lf.bwt, at.row);
            open[kept++] = i;
        }
        open.resize(kept);
    }
    for (uint32_t const i : open)
        rows[i].damaged = true;
    for (LocatedRow_s & at : rows)
    {
        if (at.sampled && !at.damaged)
            at.pos += samples[at.row - 1];
        if (at.state == nullptr)
            continue;
        uint64_t const from = at.pos + value(at.state->indexIt).repLen;
        if (!at.damaged && from < textLength)
            __builtin_prefetch(begin(text, Standard()) + from);
    }
}

}  // namespace

// ---------------------------------------------------------------- left extension

namespace {

void insertState(AlignmentMap & map, TPatternIt const & patternIt, TIndexIt const & indexIt, uint64_t textPos,
                 uint16_t errors, ExtendingSeedState const & from)
{
    AlignmentMapInsert(map, newAlignmentMapEntry(ExtendingSeedState(patternIt, indexIt, errors, from.seedSegment,
                                                                    from.seedErrors, textPos)));
}

// Whether a seed is extended from each of its rows, located first, rather
// than from its interval (see seedRowsLocated): an interval that stays wide
// pays the rank look-ups of every letter tried at every step, where rows
// located side by side are then walked along the text.
bool extendedRowByRow(ExtendingSeedState const & seed)
{
    if (isHeldByPosition(seed.textPos) || isRoot(seed.indexIt))
        return false;
    TIndexSize const rows = normalisedRangeEnd(seed.indexIt) - value(seed.indexIt).range.i1;
    return rows >= 1 && rows <= seedRowsLocated();
}

// Seeds backtracked in their order, those extended row by row with their
// rows located together, up to this many rows (or seeds waiting) at a time;
// a seed with none waiting before it is backtracked at once.
size_t const SEEDS_ROWS_TOGETHER = 4096;

class SeedsInTurn
{
  public:
    SeedsInTurn(AlignmentMap & alignMap, StepMaps_s & stepMaps) : alignMap_(alignMap), stepMaps_(stepMaps)
    {
        seeds_.clear();
        rows_.clear();
    }

    void add(ExtendingSeedState const & seed, uint16_t maxErrors)
    {
        bool const byRow = extendedRowByRow(seed);
        if (!byRow && seeds_.empty())
        {
            backtracking(alignMap_, seed, maxErrors, stepMaps_);
            return;
        }
        size_t const first = rows_.size();
        if (byRow)
            for (TIndexSize row = value(seed.indexIt).range.i1; row < normalisedRangeEnd(seed.indexIt); ++row)
                rows_.push_back(LocatedRow_s{row, NO_TEXT_POS, nullptr, false, false});
        seeds_.push_back(Seed_s{seed, maxErrors, first, rows_.size() - first});
        if (rows_.size() >= SEEDS_ROWS_TOGETHER || seeds_.size() >= SEEDS_ROWS_TOGETHER)
            flush();
    }

    void flush()
    {
        if (!rows_.empty())
            locate(container(seeds_.front().state.indexIt));
        for (Seed_s const & seed : seeds_)
        {
            if (seed.rows == 0)
            {
                backtracking(alignMap_, seed.state, seed.maxErrors, stepMaps_);
                continue;
            }
            ExtendingSeedState one = seed.state;
            holdByPosition(one.indexIt, value(seed.state.indexIt).repLen, value(seed.state.indexIt).lastChar);
            for (size_t r = seed.first; r < seed.first + seed.rows; ++r)
            {
                one.textPos = rows_[r].pos;
                backtracking(alignMap_, one, seed.maxErrors, stepMaps_);
            }
        }
        seeds_.clear();
        rows_.clear();
    }

  private:
    struct Seed_s
    {
        ExtendingSeedState state;
        uint16_t maxErrors;
        size_t first;  // its rows in rows_, none when it is extended from its interval
        size_t rows;
    };

    void locate(TIndex const & index)
    {
        String<Dna> const & text = indexText(index);
        locateRows(rows_, open_, index);
        for (Seed_s const & seed : seeds_)
            for (size_t r = seed.first; r < seed.first + seed.rows; ++r)
            {
                uint64_t const pos = rows_[r].pos;
                if (rows_[r].damaged || pos > length(text) || value(seed.state.indexIt).repLen > length(text) - pos)
                    throw DamagedIndexError();
                prefetchTextBefore(text, pos);
            }
    }

    AlignmentMap & alignMap_;
    StepMaps_s & stepMaps_;
    // Kept by the thread: one pattern's seeds at a time.
    static thread_local std::vector<Seed_s> seeds_;
    static thread_local std::vector<LocatedRow_s> rows_;
    static thread_local std::vector<uint32_t> open_;
};

thread_local std::vector<SeedsInTurn::Seed_s> SeedsInTurn::seeds_;
thread_local std::vector<LocatedRow_s> SeedsInTurn::rows_;
thread_local std::vector<uint32_t> SeedsInTurn::open_;

// True when the state's text string occurs at the text's first position,
// where no letter can be prepended.
bool occursAtTextBegin(ExtendingSeedState const & state)
{
    if (isHeldByPosition(state.textPos))
        return state.textPos == 0;
    TIndexSize const row = indexLF(container(state.indexIt)).sentinels;
    return value(state.indexIt).range.i1 <= row && row < normalisedRangeEnd(state.indexIt);
}

}  // namespace

void extendLeft(AlignmentMap & alignMap, candidate::TCandidateTable const & candidateTable,
                String<Dna> const & pattern, uint16_t k, bool verbose)
{
    ExtendWorkspace_s workspace;
    extendLeft(alignMap, candidateTable, pattern, k, verbose, workspace);
}

void extendLeft(AlignmentMap & alignMap, candidate::TCandidateTable const & candidateTable,
                String<Dna> const & pattern, uint16_t k, bool /*verbose*/, ExtendWorkspace_s & workspace)
{
    String<Dna> & copy = workspace.copy;
    copy = pattern;
    String<TPatternIt> & seedEnds = workspace.seedEnds;
    clear(seedEnds);
    appendSegmentBegins(seedEnds, copy, k);
    appendValue(seedEnds, end(copy, Rooted()));

    SeedsInTurn seeds(alignMap, workspace.stepMaps);
    for (size_t i = 0; i < length(candidateTable); ++i)
    {
        for (size_t j = 0; j < length(candidateTable[i]); ++j)
        {
            for (candidate::Candidate_s const & cand : candidateTable[i][j])
            {
                cancelPoint();
                seeds.add(ExtendingSeedState(seedEnds[i + j + 2], cand.indexIt, static_cast<uint16_t>(j),
                                             static_cast<uint16_t>(i), static_cast<uint16_t>(j), cand.textPos),
                          static_cast<uint16_t>(k - i));
            }
        }
    }
    seeds.flush();
}

void backtracking(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors)
{
    StepMaps_s stepMaps;
    backtracking(alignMap, seed, maxErrors, stepMaps);
}

void backtracking(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors, StepMaps_s & stepMaps)
{
    if (!backtrackingAlongText(alignMap, seed, maxErrors))
        backtrackingByStepMaps(alignMap, seed, maxErrors, stepMaps);
}

void backtrackingByStepMaps(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors)
{
    StepMaps_s stepMaps;
    backtrackingByStepMaps(alignMap, seed, maxErrors, stepMaps);
}

void backtrackingByStepMaps(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors,
                            StepMaps_s & stepMaps)
{
    // Not made anew: their storage stays for the next seed. A backtracking
    // leaves them empty; one cut short may not have. Emptying costs a pass
    // over the storage, so only where there is something to empty.
    AlignmentMap & currentStep = stepMaps.currentStep;
    AlignmentMap & nextStep = stepMaps.nextStep;
    AlignmentMap & afterNextStep = stepMaps.afterNextStep;
    for (AlignmentMap * map : {&currentStep, &nextStep, &afterNextStep})
        if (!map->empty())
            map->clear();
    AlignmentMapInsert(currentStep, newAlignmentMapEntry(seed));
    CancelPoll poll;
    while (!currentStep.empty() || !nextStep.empty())
    {
        for (auto const & entry : currentStep)
        {
            poll.step();
            backtrakingNextStep(alignMap, nextStep, afterNextStep, entry.second, maxErrors);
        }
        currentStep.swap(nextStep);
        nextStep.swap(afterNextStep);
        afterNextStep.clear();
    }
}

void backtrakingNextStep(AlignmentMap & alignMap, AlignmentMap & nextStep, AlignmentMap & afterNextStep,
                         ExtendingSeedState const & state, uint16_t maxErrors)
{
    if (state.patternIt == end(container(state.patternIt), Rooted()))
    {
        ExtendingSeedState finished = state;
        holdLocated(finished.indexIt, finished.textPos);
        AlignmentMapInsert(alignMap, newAlignmentMapEntry(finished));
        return;
    }
    Dna const c = *state.patternIt;
    TPatternIt const next = state.patternIt + 1;

    if (state.errors >= maxErrors)
    {
        TIndexIt extended = state.indexIt;
        uint64_t extendedPos = state.textPos;
        if (goDownAt(extended, extendedPos, c))
            insertState(afterNextStep, next, extended, extendedPos, state.errors, state);
        return;
    }

    uint16_t const withError = state.errors + 1;
    bool mismatchExtended = false;
    for (unsigned letter = 0; letter < ValueSize<Dna>::VALUE; ++letter)
    {
        Dna const x = letter;
        TIndexIt extended = state.indexIt;
        uint64_t extendedPos = state.textPos;
        if (!goDownAt(extended, extendedPos, x))
            continue;
        if (x == c)
        {
            insertState(afterNextStep, next, extended, extendedPos, state.errors, state);
            continue;
        }
        insertState(nextStep, state.patternIt, extended, extendedPos, withError, state);  // text letter x inserted
        insertState(afterNextStep, next, extended, extendedPos, withError, state);        // c substituted by x
        mismatchExtended = true;
    }
    if (!mismatchExtended && !occursAtTextBegin(state))
        return;
    insertState(nextStep, next, state.indexIt, state.textPos, withError, state);  // pattern letter c deleted
}

// ---------------------------------------------------------------- left extension along the text

namespace {

uint16_t const NO_STATE = 65535;

// One row of cells, over the offsets d - i; lo..hi bounds the cells set.
struct CellRow
{
    std::vector<uint16_t> errors;
    size_t lo = 1, hi = 0;

    // Only cells within lo..hi were set since the last reset.
    void reset(size_t width)
    {
        if (errors.size() != width)
            errors.assign(width, NO_STATE);
        else
            for (size_t o = lo; o <= hi; ++o)
                errors[o] = NO_STATE;
        lo = width;
        hi = 0;
    }
    bool empty() const { return lo > hi; }
    void lower(size_t o, uint16_t e)
    {
        if (e < errors[o])
            errors[o] = e;
        lo = std::min(lo, o);
        hi = std::max(hi, o);
    }
};

}  // namespace

// The step maps' recurrence over cells (pattern letter i, letters prepended d):
// a state's key is its pattern position and vertex, and the vertex is d. A
// cell keeps its fewest errors, as the maps do; its moves are the maps':
// with errors left, the text letter matched or, when it differs, inserted or
// substituted, and the pattern letter deleted when some letter differs or at
// the text's begin; without, the match alone. Cells go by i, then by d - i,
// which every move keeps or raises. Declines (false) a seed of several rows.
bool backtrackingAlongText(AlignmentMap & alignMap, ExtendingSeedState const & seed, uint16_t maxErrors)
{
    if (!isOneRowVertex(seed.indexIt, seed.textPos))
        return false;
    TPatternIt const patternEnd = end(container(seed.patternIt), Rooted());
    size_t const lastRow = static_cast<size_t>(patternEnd - seed.patternIt);
    // The offset d - i moves by one per edit, and edits stop at maxErrors.
    size_t const slack = seed.errors < maxErrors ? maxErrors - seed.errors : 0;
    size_t const width = 2 * slack + 1;

    thread_local CellRow rows[2];
    CellRow * row = &rows[0];
    CellRow * next = &rows[1];
    row->reset(width);
    row->lower(slack, seed.errors);
    thread_local TextPath path;
    path.restart(seed.indexIt, seed.textPos);
    CancelPoll poll;
    for (size_t i = 0; !row->empty(); ++i)
    {
        poll.step(static_cast<uint32_t>(row->hi - row->lo + 1));
        if (row->lo == row->hi)
        {
            // A lone cell whose letter matches moves on alone, its errors
            // unchanged: it keeps its offset while the letters match.
            for (size_t d = i + row->lo - slack; i < lastRow && path.hasLetterBefore(d, *(seed.patternIt + i)); ++d)
                ++i;
        }
        next->reset(width);
        Dna const c = i < lastRow ? *(seed.patternIt + i) : Dna();
        for (size_t o = row->lo; o <= row->hi; ++o)  // an insertion may raise hi
        {
            uint16_t const errors = row->errors[o];
            if (errors == NO_STATE)
                continue;
            size_t const d = i + o - slack;
            path.reach(d);
            if (i == lastRow)
            {
                // Finished alignments of one row are held as seeds are (see AlignmentMapInsert).
                ExtendingSeedState finished(patternEnd, seed.indexIt, errors, seed.seedSegment, seed.seedErrors);
                path.heldAsFound(d, finished.indexIt, finished.textPos);
                AlignmentMapInsert(alignMap, newAlignmentMapEntry(finished));
                continue;
            }
            Dna letter;
            bool const extendable = path.letterBefore(d, letter);
            if (errors >= maxErrors)
            {
                if (extendable && letter == c)
                    next->lower(o, errors);
                continue;
            }
            uint16_t const withError = errors + 1;
            if (extendable && letter == c)
            {
                next->lower(o, errors);
                continue;
            }
            if (extendable)
            {
                row->lower(o + 1, withError);  // text letter inserted
                next->lower(o, withError);     // pattern letter substituted
            }
            next->lower(o - 1, withError);     // pattern letter deleted: a letter differs, or the text begins here
        }
        if (i == lastRow)
            break;
        std::swap(row, next);
    }
    return true;
}

// ---------------------------------------------------------------- right extension

namespace {

// True when every cell of the row is the best cell's value plus its distance
// from it, or beyond where that passes it.
bool isTentAbout(int const * row, size_t width, size_t bestCell, int beyond)
{
    for (size_t d = 0; d < width; ++d)
    {
        size_t const distance = d > bestCell ? d - bestCell : bestCell - d;
        if (row[d] != std::min(row[bestCell] + static_cast<int>(distance), beyond))
            return false;
    }
    return true;
}

}  // namespace

bool alignRightPart(String<Dna> const & pattern, size_t u, String<Dna> const & text, uint64_t s, uint16_t b,
                    uint16_t & cost, uint64_t & endPosition)
{
    // Cells are held at most at b + 1: a cell above b leads only to cells
    // above b, so holding it there changes no cell within the bound, nor the
    // best of a row where that is within it. Cells out of reach are b + 1 too.
    int const beyond = b + 1;
    size_t const width = 2 * static_cast<size_t>(b) + 1;
    int64_t const textLength = length(text);
    // Band rows with a cell beyond the bound at each side, so no cell tests
    // the band's edges; kept between calls: this runs once per located seed.
    thread_local std::vector<int> previousRow, currentRow;
    previousRow.assign(width + 2, beyond);
    currentRow.assign(width + 2, beyond);
    // Cell d of a row is at [d + 1]; [0] and [width + 1] are the padding.
    int * previous = previousRow.data();
    int * current = currentRow.data();
    size_t const m = length(pattern);
    Dna const * const textLetters = begin(text, Standard());
    // Letters that match from the start on keep every column's best at 0 on
    // the diagonal, and leave each cell at its least possible cost: its
    // distance from the diagonal, as far as the letters passed allow.
    size_t matched = 0;
    while (u + matched < m && static_cast<int64_t>(s + matched) < textLength &&
           pattern[u + matched] == textLetters[s + matched])
        ++matched;
    if (u + matched == m)
    {
        cost = 0;
        endPosition = s + matched;
        return true;
    }
    for (size_t d = 0; d < width; ++d)
    {
        size_t const above = d >= b ? d - b : 0;  // text letters past the diagonal
        size_t const below = d < b ? b - d : 0;   // pattern letters past it
        if (below <= matched)
            previous[d + 1] = static_cast<int>(above + below);
    }

    int best = beyond;
    int64_t bestT = 0;
    // Whether the next pattern letter matches the text letter on the best cell's diagonal.
    auto diagonalMatches = [&](size_t p) {
        return p + 1 < m && bestT + 1 >= 0 && bestT + 1 < textLength && pattern[p + 1] == textLetters[bestT + 1];
    };
    for (size_t p = u + matched; p < m; ++p)
    {
        int64_t const firstT = static_cast<int64_t>(s) + static_cast<int64_t>(p - u) - b;
        Dna const letter = pattern[p];
        best = beyond + 1;
        size_t bestCell = 0;
        bool const insideText = firstT >= 0 && firstT + static_cast<int64_t>(width) <= textLength;
        for (size_t d = 0; d < width; ++d)
        {
            int64_t const t = firstT + static_cast<int64_t>(d);
            // Pattern letter p deleted, or text letter t inserted.
            int cell = std::min(previous[d + 2], current[d]) + 1;
            if (insideText || (t >= 0 && t < textLength))
                cell = std::min(cell, previous[d + 1] + (letter == textLetters[t] ? 0 : 1));
            cell = std::min(cell, beyond);
            current[d + 1] = cell;
            if (cell < best)
            {
                best = cell;
                bestT = t;
                bestCell = d;
            }
        }
        if (best > b)
            return false;
        std::swap(previous, current);
        // A row where each cell is its distance from the best cell more (up to
        // the bound) gives the same row again while the best cell's diagonal
        // matches: every other move costs at least as much.
        if (diagonalMatches(p) && isTentAbout(previous + 1, width, bestCell, beyond))
            do
            {
                ++p;
                ++bestT;
            } while (diagonalMatches(p));
    }
    cost = static_cast<uint16_t>(best);
    endPosition = static_cast<uint64_t>(bestT + 1);
    return true;
}

namespace {

// The same, over the band of diagonals within the bound: the cheaper for a
// pattern of more words than the band has diagonals.
bool bandWithinEdits(Dna const * pattern, uint64_t m, Dna const * letters, uint64_t length, uint16_t maxErrors)
{
    int64_t const e = maxErrors;
    int64_t const stretchLength = static_cast<int64_t>(length);
    int const unreachable = 1 << 30;
    // Diagonal d of a row is the text letter i + d - e; cell d is at [d + 1],
    // with an unreachable cell at each side.
    size_t const width = 2 * static_cast<size_t>(e) + 1;
    thread_local std::vector<int> previousRow, currentRow;
    previousRow.assign(width + 2, unreachable);
    currentRow.assign(width + 2, unreachable);
    for (int64_t d = e; d < static_cast<int64_t>(width) && d - e <= stretchLength; ++d)
        previousRow[d + 1] = static_cast<int>(d - e);
    for (uint64_t i = 1; i <= m; ++i)
    {
        int best = unreachable;
        for (int64_t d = 0; d < static_cast<int64_t>(width); ++d)
        {
            int64_t const j = static_cast<int64_t>(i) + d - e;
            int cell = unreachable;
            if (j >= 0 && j <= stretchLength)
            {
                cell = previousRow[d + 2] + 1;  // pattern letter deleted
                if (j > 0)
                {
                    cell = std::min(cell, previousRow[d + 1] + (pattern[i - 1] == letters[j - 1] ? 0 : 1));
                    cell = std::min(cell, currentRow[d] + 1);  // text letter inserted
                }
            }
            currentRow[d + 1] = std::min(cell, unreachable);
            best = std::min(best, currentRow[d + 1]);
        }
        if (best > e)
            return false;
        std::swap(previousRow, currentRow);
    }
    return previousRow[stretchLength - static_cast<int64_t>(m) + e + 1] <= e;
}

// Edit distance of the whole pattern to the whole stretch, column by column,
// 64 pattern letters to a word: the distance starts at m (the first column)
// and each column adds what leaves the last row; the top row grows by one a
// column, as the stretch's every letter costs one against an empty pattern.
bool wordsWithinEdits(Dna const * pattern, uint64_t m, Dna const * letters, uint64_t length, uint16_t maxErrors)
{
    size_t const blocks = (m + 63) / 64;
    thread_local std::vector<uint64_t> equal, plusV, minusV;
    equal.assign(4 * blocks, 0);
    plusV.assign(blocks, ~uint64_t(0));
    minusV.assign(blocks, 0);
    for (uint64_t i = 0; i < m; ++i)
        equal[ordValue(pattern[i]) * blocks + i / 64] |= uint64_t(1) << (i % 64);
    uint64_t const lastRow = uint64_t(1) << ((m - 1) % 64);
    int64_t distance = static_cast<int64_t>(m);
    for (uint64_t j = 0; j < length; ++j)
    {
        uint64_t const * const letterRows = &equal[ordValue(letters[j]) * blocks];
        int delta = 1;
        for (size_t b = 0; b + 1 < blocks; ++b)
            delta = advanceBlock(plusV[b], minusV[b], letterRows[b], delta, uint64_t(1) << 63);
        delta = advanceBlock(plusV[blocks - 1], minusV[blocks - 1], letterRows[blocks - 1], delta, lastRow);
        distance += delta;
        // A column's last cell falls by at most one a column, and the
        // stretch's remaining letters can lower it no further than that.
        if (distance - static_cast<int64_t>(length - 1 - j) > maxErrors)
            return false;
    }
    return distance <= maxErrors;
}

// Whether the letters of two strings of one length differ in at most
// maxErrors places, which bounds their edit distance. Most occurrences
// differ by substitutions alone.
bool substitutionsWithin(Dna const * pattern, uint64_t m, Dna const * letters, uint16_t maxErrors)
{
    unsigned differing = 0;
    for (uint64_t i = 0; i < m; ++i)
        if (pattern[i] != letters[i] && ++differing > maxErrors)
            return false;
    return true;
}

// Drops the letters two strings begin or end with alike. A best alignment
// matches a common first letter, and a common last one, so the edit distance
// is that of what lies between.
void trimCommonEnds(Dna const *& pattern, uint64_t & m, Dna const *& letters, uint64_t & length)
{
    uint64_t first = 0;
    while (first < m && first < length && pattern[first] == letters[first])
        ++first;
    pattern += first;
    letters += first;
    m -= first;
    length -= first;
    while (m > 0 && length > 0 && pattern[m - 1] == letters[length - 1])
    {
        --m;
        --length;
    }
}

}  // namespace

bool stretchWithinEdits(String<Dna> const & pattern, String<Dna> const & text, uint64_t from, uint64_t to,
                        uint16_t maxErrors)
{
    uint64_t m = length(pattern);
    if (from > to || to > length(text) || std::max(m, to - from) - std::min(m, to - from) > maxErrors)
        return false;
    Dna const * patternLetters = begin(pattern, Standard());
    Dna const * letters = begin(text, Standard()) + from;
    uint64_t stretchLength = to - from;
    trimCommonEnds(patternLetters, m, letters, stretchLength);
    if (m == 0 || stretchLength == 0)
        return std::max(m, stretchLength) <= maxErrors;
    if (m == stretchLength && substitutionsWithin(patternLetters, m, letters, maxErrors))
        return true;
    if ((m + 63) / 64 > 2 * static_cast<uint64_t>(maxErrors) + 1)
        return bandWithinEdits(patternLetters, m, letters, stretchLength, maxErrors);
    return wordsWithinEdits(patternLetters, m, letters, stretchLength, maxErrors);
}

namespace {

void appendNumber(std::string & line, uint64_t number)
{
    char digits[20];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void addOccurrence(TOccurrenceSet & occurrences, TOccurrence const & occurrence)
{
    auto inserted = occurrences.insert(occurrence);
    if (!inserted.second && occurrence.errors < inserted.first->errors)
    {
        auto hint = occurrences.erase(inserted.first);
        occurrences.insert(hint, occurrence);
    }
}

// The rows gathered, located together, then aligned on the right and added
// one by one in their order, so that failures come where they would row by row.
class RowsCollector
{
  public:
    RowsCollector(TOccurrenceSet & occurrences, String<Dna> const & pattern, TIndex const & index, uint16_t k,
                  size_t maxOccurrences)
        : occurrences_(occurrences), pattern_(pattern), index_(index), text_(indexText(index)), k_(k),
          maxOccurrences_(maxOccurrences)
    {
        rows_.clear();
    }

    void add(TIndexSize row, uint64_t textPos, ExtendingSeedState const & state)
    {
        rows_.push_back(LocatedRow_s{row, textPos, &state, false, false});
        if (rows_.size() == TOGETHER)
            flush();
    }

    void flush()
    {
        locateRows(rows_, open_, index_);
        for (LocatedRow_s const & at : rows_)
            addRow(at);
        rows_.clear();
    }

  private:
    // Rows located at once: enough for the steps of many to overlap.
    static constexpr size_t TOGETHER = 256;

    void addRow(LocatedRow_s const & at)
    {
        poll_.step();
        ExtendingSeedState const & state = *at.state;
        uint64_t const m = length(pattern_);
        uint64_t const leftLength = value(state.indexIt).repLen;
        uint64_t const pos = at.pos;
        if (at.damaged || pos > length(text_) || leftLength > length(text_) - pos)
            throw DamagedIndexError();
        uint16_t const b = k_ - state.errors;
        uint64_t const u = m - segmentBegin(state.seedSegment, m, static_cast<uint64_t>(k_) + 2);
        TOccurrence occurrence{pos, pos + leftLength, state.errors};
        if (u < m)
        {
            uint16_t cost;
            if (!alignRightPart(pattern_, u, text_, pos + leftLength, b, cost, occurrence.endPosition))
                return;
            occurrence.errors = state.errors + cost;
        }
        addOccurrence(occurrences_, occurrence);
        if (occurrences_.size() > maxOccurrences_)
            throw TooManyOccurrencesError();
    }

    TOccurrenceSet & occurrences_;
    String<Dna> const & pattern_;
    TIndex const & index_;
    String<Dna> const & text_;
    uint16_t const k_;
    size_t const maxOccurrences_;
    CancelPoll poll_;
    // Kept by the thread: one pattern's rows at a time.
    static thread_local std::vector<LocatedRow_s> rows_;
    static thread_local std::vector<uint32_t> open_;
};

thread_local std::vector<LocatedRow_s> RowsCollector::rows_;
thread_local std::vector<uint32_t> RowsCollector::open_;

}  // namespace

void collectOccurrences(TOccurrenceSet & occurrences, AlignmentMap const & alignMap, String<Dna> const & pattern,
                        TIndex const & index, uint16_t k, size_t maxOccurrences)
{
    RowsCollector rows(occurrences, pattern, index, k, maxOccurrences);
    for (auto const & entry : alignMap)
    {
        ExtendingSeedState const & state = entry.second;
        // A vertex known by its text position is one row, which needs no locating.
        if (isHeldByPosition(state.textPos))
        {
            rows.add(0, state.textPos, state);
            continue;
        }
        TIndexSize const i2 = normalisedRangeEnd(state.indexIt);
        for (TIndexSize row = value(state.indexIt).range.i1; row < i2; ++row)
            rows.add(row, state.textPos, state);
    }
    rows.flush();
}

void printOccurrences(std::ostream & out, TOccurrenceSet const & occurrences, String<Dna> const & pattern,
                      TIndex const & index)
{
    if (occurrences.empty())
        return;
    String<Dna> const & text = indexText(index);
    std::string const patternLetters = lettersOf(pattern);

    std::string line;
    for (TOccurrence const & occurrence : occurrences)
    {
        // The search reads the text through the index; the printed stretch
        // is read from the text itself, and must hold what the search saw.
        if (!stretchWithinEdits(pattern, text, occurrence.beginPosition, occurrence.endPosition, occurrence.errors))
            throw DamagedIndexError();
        line.clear();
        appendNumber(line, occurrence.beginPosition);
        line += ':';
        appendNumber(line, occurrence.endPosition);
        line += ":-";
        appendNumber(line, occurrence.errors);
        line += ':';
        appendLetters(line, begin(text, Standard()) + occurrence.beginPosition,
                      occurrence.endPosition - occurrence.beginPosition);
        line += ':';
        line += patternLetters;
        line += '\n';
        out << line;
    }
}

void extendRight(AlignmentMap const & alignMap, String<Dna> const & pattern, TIndex const & index, uint16_t k,
                 bool /*verbose*/, std::ostream & out)
{
    TOccurrenceSet occurrences;
    collectOccurrences(occurrences, alignMap, pattern, index, k);
    printOccurrences(out, occurrences, pattern, index);
}
