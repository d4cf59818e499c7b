/*
 * Tests how seeds are extended into full alignments over the index, from the map that holds
 * finished states to the printed lines. A state joins an index vertex, a pattern position and an
 * error count; extending it prepends text letters, so a walk spells the text backwards and the
 * left stage works on the reversed pattern. backtracking and extendLeft fill an AlignmentMap,
 * collectOccurrences locates the rows of its vertices and aligns what remains on the right, and
 * printOccurrences or extendRight writes the lines. Several tests compare these steps with slow,
 * direct computations on random input from fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "extend/AlignmentInFmi.h"
#include "TestSupport.h"

using namespace testsupport;
using candidate::makeCandidate;

namespace {

// Gives the map tests one index and one pattern. The pattern iterators made by at() point into the
// fixture's own pattern, so they are valid only as long as the fixture lives, and keys built from
// them refer to the same string.
struct MapFixture : public ::testing::Test
{
    SmallIndex small{"ACGTACGTTGCA"};
    seqan::String<seqan::Dna> pattern = dna("ACGT");
    TPatternIt at(size_t offset) { return seqan::begin(pattern, seqan::Rooted()) + offset; }
    // The pattern position is fixed at offset 1, so two states from here can differ in their map
    // key only by the walked letters and the seed segment. errors and seedErrors are carried as
    // data beside the key.
    ExtendingSeedState state(std::string const & walkedLetters, uint16_t errors, uint16_t seedSegment = 0,
                             uint16_t seedErrors = 0)
    {
        return ExtendingSeedState(at(1), walk(small.root, walkedLetters), errors, seedSegment, seedErrors);
    }
};

}  // namespace

TEST_F(MapFixture, FewerErrorsWinAndTheFirstStaysOnATie)
{
    AlignmentMap map;
    EXPECT_TRUE(AlignmentMapInsert(map, newAlignmentMapEntry(state("AC", 2, 0, 9))));
    // The same key with fewer errors replaces the whole entry, not just its error count:
    // seedErrors goes from 9 to 4 with it.
    EXPECT_TRUE(AlignmentMapInsert(map, newAlignmentMapEntry(state("AC", 1, 0, 4))));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->second.errors, 1);
    EXPECT_EQ(map.begin()->second.seedErrors, 4);

    // An equal count is refused as well as a larger one, and the return value says whether the map
    // changed. seedErrors still being 4 shows that neither refused entry left a trace.
    EXPECT_FALSE(AlignmentMapInsert(map, newAlignmentMapEntry(state("AC", 1, 0, 7))));
    EXPECT_FALSE(AlignmentMapInsert(map, newAlignmentMapEntry(state("AC", 2, 0, 7))));
    EXPECT_EQ(map.begin()->second.seedErrors, 4);
}

TEST_F(MapFixture, KeysCompareIntervalDepthSegmentAndPatternPosition)
{
    AligmentPosition const a(at(1), 0, walk(small.root, "A"));
    AligmentPosition b = a;
    // The last letter and the parent describe how the vertex was reached, not which rows it
    // covers, so changing them must leave the key equal. The hash must ignore them too, or an
    // unordered map could keep two entries for one vertex.
    seqan::value(b.indexIt).lastChar = seqan::Dna('G');
    b.indexIt._parentDesc = seqan::value(walk(small.root, "TT"));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(std::hash<AligmentPosition>()(a), std::hash<AligmentPosition>()(b));

    EXPECT_FALSE(a == AligmentPosition(at(1), 1, a.indexIt));
    EXPECT_FALSE(a == AligmentPosition(at(2), 0, a.indexIt));
    // "A" and "C" have the same depth, so only the interval can tell these two keys apart.
    EXPECT_FALSE(a == AligmentPosition(at(1), 0, walk(small.root, "C")));
    EXPECT_TRUE(AligmentPosition(at(0), 0, small.root) == AligmentPosition(at(0), 0, TIndexIt(small.index)));
}

TEST(RightPart, BandedAlignmentCostAndEnd)
{
    seqan::String<seqan::Dna> const text = dna("ACGTACGTTGCA");
    seqan::String<seqan::Dna> const pattern = dna("GGACGT");
    uint16_t cost;
    uint64_t end;
    // The right part is the pattern from letter 2 on, "ACGT", aligned from text position 0. end is
    // exclusive: four matched letters from 0 give 4.
    ASSERT_TRUE(alignRightPart(pattern, 2, text, 0, 0, cost, end));  // b = 0: exact only
    EXPECT_EQ(cost, 0);
    EXPECT_EQ(end, 4u);
    EXPECT_FALSE(alignRightPart(pattern, 2, text, 1, 0, cost, end));
    ASSERT_TRUE(alignRightPart(pattern, 2, text, 1, 1, cost, end));  // "CGT" for "ACGT": one deletion
    EXPECT_EQ(cost, 1);
    EXPECT_EQ(end, 4u);
    // From position 9 the text has only "GCA" left, so the final T of "GCAT" is deleted at cost 1,
    // and end is the text length, 12.
    ASSERT_TRUE(alignRightPart(dna("GCAT"), 0, text, 9, 2, cost, end));  // runs into the text's end
    EXPECT_EQ(cost, 1);
    EXPECT_EQ(end, 12u);
    // At position 12 no text is left, so all four letters of "ACGT" would have to be deleted; 4 is
    // over the budget of 3.
    EXPECT_FALSE(alignRightPart(pattern, 2, text, 12, 3, cost, end));
}

namespace {

// The banded alignment cell by cell as it is defined, with no shortcut.
bool referenceRightPart(std::string const & pattern, size_t u, std::string const & text, int64_t s, int b,
                        uint16_t & cost, uint64_t & end)
{
    // Marks a cell that no alignment reaches. It is tested for before anything is added, so it
    // never turns into a cost.
    int const none = 65535;
    size_t const width = 2 * b + 1;
    std::vector<int> previous(width, none), current(width, none);
    // The row before the first pattern letter: skipping q text letters costs q. The columns below
    // b would need text from before s, so they stay unreachable.
    for (int q = 0; q <= b; ++q)
        previous[b + q] = q;
    int best = none;
    int64_t bestT = 0;
    for (size_t p = u; p < pattern.size(); ++p)
    {
        best = none;
        for (size_t d = 0; d < width; ++d)
        {
            // Column d is the diagonal d - b, and t is the last text position a cell covers. With
            // s = 5 and b = 1, the first pattern letter gives t = 4, 5 and 6. t is signed because
            // near the start of the text it can drop below 0.
            int64_t const t = s + static_cast<int64_t>(p - u) - b + static_cast<int64_t>(d);
            int cell = none;
            // Dropping a pattern letter leaves the text end where it was. Since the band moves one
            // text position with each row, that same end sits one column further right in the
            // previous row.
            if (d + 1 < width && previous[d + 1] != none)
                cell = previous[d + 1] + 1;
            if (t >= 0 && t < static_cast<int64_t>(text.size()) && previous[d] != none)
                cell = std::min(cell, previous[d] + (pattern[p] == text[t] ? 0 : 1));
            // Skipping a text letter needs no check against the text's end: the cell costs one
            // more than its left neighbour, so the strict comparison below cannot pick it as best.
            if (d >= 1 && current[d - 1] != none)
                cell = std::min(cell, current[d - 1] + 1);
            current[d] = cell;
            // On a tie the strict comparison keeps the lowest column and so the smallest end. A
            // single mismatching letter with b = 1 costs 1 whether deleted (end s) or substituted
            // (end s + 1); the deletion comes first, and end is s.
            if (cell < best)
            {
                best = cell;
                bestT = t;
            }
        }
        // Each cell builds on the previous row or on its left neighbour at no lower cost, so the
        // row minimum can't fall again and the alignment can stop here.
        if (best > b)
            return false;
        previous.swap(current);
    }
    cost = static_cast<uint16_t>(best);
    // bestT is the last text position used, so the exclusive end is one more. If every pattern
    // letter was deleted, bestT is s - 1 and end equals s.
    end = static_cast<uint64_t>(bestT + 1);
    return true;
}

}  // namespace

// Right parts that match at first, differ anywhere, run past the text's end,
// on two- to four-letter texts, for budgets 0 to 5.
TEST(RightPart, AgreesWithTheCellByCellAlignment)
{
    std::mt19937 rng(4242);
    unsigned aligned = 0, skippedLetters = 0;
    for (unsigned round = 0; round < 20000; ++round)
    {
        unsigned const alphabet = 2 + round % 3;
        std::string text, pattern;
        for (size_t i = 0, n = 1 + rng() % 40; i < n; ++i)
            text += "ACGT"[rng() % alphabet];
        // s may equal the text length, which leaves no text at all for the right part.
        size_t const s = rng() % (text.size() + 1);
        size_t const u = rng() % 4;
        for (size_t i = 0; i < u; ++i)
            pattern += "ACGT"[rng() % 4];
        // The length limit is drawn anew for each letter, which favours short right parts but
        // still lets some grow long. The first letter is always copied when there is text at s.
        for (size_t i = s; i < text.size() && pattern.size() < u + 1 + rng() % 30; ++i)
            pattern += text[i];
        // The size check keeps the modulo below from dividing by zero. The edits touch only
        // letters from u on, since the first u letters are not part of the alignment.
        for (unsigned e = rng() % 4; e > 0 && pattern.size() > u; --e)
        {
            size_t const at = u + rng() % (pattern.size() - u);
            if (rng() % 2)
                pattern[at] = "ACGT"[rng() % 4];
            else
                pattern.insert(at, 1, "ACGT"[rng() % 4]);
        }
        // At least one letter must follow u: the reference reads its cost and end from the last
        // row, and without a letter there is no row.
        if (pattern.size() <= u)
            pattern += "ACGT"[rng() % 4];
        uint16_t const b = rng() % 6;
        uint16_t cost = 0, expectedCost = 0;
        uint64_t end = 0, expectedEnd = 0;
        bool const expected = referenceRightPart(pattern, u, text, s, b, expectedCost, expectedEnd);
        ASSERT_EQ(alignRightPart(dna(pattern), u, dna(text), s, b, cost, end), expected)
            << pattern << " from " << u << " against " << text << " from " << s << " b " << b;
        // cost and end are compared only when an alignment exists; after a failure they carry no
        // result.
        if (!expected)
            continue;
        EXPECT_EQ(cost, expectedCost) << pattern << " from " << u << " against " << text << " from " << s;
        EXPECT_EQ(end, expectedEnd) << pattern << " from " << u << " against " << text << " from " << s;
        ++aligned;
        // Counts the aligned rounds whose right part begins with a match. The bound on s comes
        // first because text[s] is no letter when s is the text length.
        skippedLetters += s < text.size() && pattern[u] == text[s];
    }
    // These minimums guard the test itself: if the generator produced mostly failures or immediate
    // mismatches, the comparison above would pass while checking little.
    EXPECT_GT(aligned, 5000u);
    EXPECT_GT(skippedLetters, 2000u);
}

TEST(LeftExtension, SeedOnTheLastSegmentIsFinishedAtOnce)
{
    SmallIndex small("TTGATTACATT");
    seqan::String<seqan::Dna> const reversed = dna("ACATTAG");  // k = 0: segments "ACA", "TTAG"
    PatternFiltrer::TCandidateTable table;
    seqan::resize(table, 1);
    seqan::resize(table[0], 1);
    // The candidate has already walked all seven letters of the reversed pattern, so no letter is
    // left and the state must enter the map unchanged, with 0 errors.
    seqan::appendValue(table[0][0], makeCandidate(walk(small.root, "ACATTAG"), ERR_ALL));
    AlignmentMap map;
    extendLeft(map, table, reversed, 0, false);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(walkedOf(small, map.begin()->second), "ACATTAG");
    EXPECT_EQ(map.begin()->second.errors, 0);

    AlignmentMap none;
    extendLeft(none, PatternFiltrer::TCandidateTable(), reversed, 0, false);
    EXPECT_TRUE(none.empty());
}

TEST(LeftExtension, BudgetZeroExtendsExactlyAndADeadEndDropsTheState)
{
    SmallIndex small("CCGATTACA");
    seqan::String<seqan::Dna> pattern = dna("ACATTAG");
    TPatternIt const rest = seqan::begin(pattern, seqan::Rooted()) + 4;  // "TAG" left to align
    AlignmentMap map;
    // The state's third argument is the errors spent so far, and the last argument of backtracking
    // is the total allowed. With both 0, "TAG" has to match letter by letter.
    backtracking(map, ExtendingSeedState(rest, walk(small.root, "ACAT"), 0, 0, 0), 0);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(walkedOf(small, map.begin()->second), "ACATTAG");

    SmallIndex atStart("GATTACA");
    seqan::String<seqan::Dna> longer = dna("ACATTAGC");
    ExtendingSeedState const stuck(seqan::begin(longer, seqan::Rooted()) + 7, walk(atStart.root, "ACATTAG"), 0, 0, 0);
    // "GATTACA" starts the text: nothing can be prepended, so without budget
    // the state ends; with one error left the last pattern letter is deleted.
    AlignmentMap dropped;
    backtracking(dropped, stuck, 0);
    EXPECT_TRUE(dropped.empty());
    AlignmentMap deleted;
    backtracking(deleted, stuck, 1);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted.begin()->second.errors, 1);
    EXPECT_EQ(walkedOf(atStart, deleted.begin()->second), "ACATTAG");
}

namespace {

// Each finished state as its vertex, depth, segment and errors, sorted.
std::vector<std::string> finishedStates(SmallIndex const & small, AlignmentMap const & map)
{
    std::vector<std::string> out;
    for (auto const & entry : map)
    {
        // The text position goes along with the vertex because a state extended along the text can
        // carry one, while the step maps work on index vertices; both forms have to yield the same
        // key to be comparable.
        ExtendingSeedState const & state = entry.second;
        out.push_back(walkedOf(small, state) + " " + vertexKey(small, state.indexIt, state.textPos) + " " +
                      std::to_string(entry.second.seedSegment) + " " + std::to_string(entry.second.errors) + " " +
                      std::to_string(seqan::position(entry.first.patternIt)));
    }
    // The map's order depends on hashing and insertion, which differ between the two methods, so
    // only sorted lists can be compared.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A seed of one suffix-array row is extended along the text; the step maps
// must agree on every finished state and its errors, on repetitive texts, at
// the text's begin, and for every budget.
TEST(LeftExtension, AlongTheTextAgreesWithTheStepMaps)
{
    std::mt19937 rng(17122026);
    unsigned compared = 0, withResults = 0;
    for (unsigned round = 0; round < 600; ++round)
    {
        unsigned const alphabet = 2 + round % 3;
        std::string text;
        for (size_t i = 0, n = 20 + rng() % 150; i < n; ++i)
            text += "ACGT"[rng() % alphabet];
        SmallIndex small(text);
        // The seed: text[q, q + r), grown until it occurs once.
        size_t const q = rng() % text.size();
        size_t r = 1;
        TIndexIt seed = walk(small.root, std::string(1, text[q]));
        // One row means i1 + 1 == i2. The seed grows to the right, but a walk can only prepend
        // text letters, so each longer string is reversed and walked again from the root.
        while (seqan::value(seed).range.i1 + 1 != seqan::value(seed).range.i2 && q + r < text.size())
        {
            seqan::String<seqan::Dna> prefix = dna(text.substr(q, r + 1));
            seqan::reverse(prefix);
            seed = walk(small.root, letters(prefix));
            ++r;
        }
        // A seed that reaches the end of the text can still occur more than once; such rounds are
        // skipped, because extension along the text takes a single row.
        if (seqan::value(seed).range.i1 + 1 != seqan::value(seed).range.i2)
            continue;
        // The rest of the reversed pattern: the text left of the seed, read
        // backwards, with a few edits, sometimes running past the text's begin.
        std::string left;
        // Up to q + 3 letters are drawn, but only q lie left of the seed. With q = 2 and n = 5,
        // two letters come from the text and three are random, so the pattern runs past the text's
        // begin.
        for (size_t i = 0, n = rng() % (q + 4); i < n; ++i)
            left += i < q ? text[q - 1 - i] : "ACGT"[rng() % 4];
        for (unsigned e = rng() % 3; e > 0 && !left.empty(); --e)
        {
            size_t const at = rng() % left.size();
            switch (rng() % 3)
            {
            case 0: left[at] = "ACGT"[rng() % 4]; break;
            case 1: left.erase(at, 1); break;
            default: left.insert(at, 1, "ACGT"[rng() % 4]);
            }
        }
        // The state starts behind the seven leading letters, so just the letters of left are
        // aligned. When left is empty, the start is already the pattern's end.
        seqan::String<seqan::Dna> pattern = dna("GATTACA" + left);
        TPatternIt const start = seqan::begin(pattern, seqan::Rooted()) + 7;
        uint16_t const maxErrors = rng() % 5;
        // errors can exceed maxErrors, for example 3 against 1, so the two methods must also agree
        // on states that begin over budget.
        uint16_t const errors = rng() % 4;
        ExtendingSeedState const state(start, seed, errors, static_cast<uint16_t>(rng() % 3), errors);

        AlignmentMap alongText, byStepMaps;
        // The return value says whether the method took the state on. It has to be true here,
        // since an empty map could otherwise mean that the state was refused.
        ASSERT_TRUE(backtrackingAlongText(alongText, state, maxErrors));
        backtrackingByStepMaps(byStepMaps, state, maxErrors);
        ASSERT_EQ(finishedStates(small, alongText), finishedStates(small, byStepMaps))
            << "text " << text << " seed at " << q << " length " << r << " left " << left << " errors " << errors
            << " max " << maxErrors;
        ++compared;
        withResults += !byStepMaps.empty();
    }
    EXPECT_GT(compared, 400u);
    EXPECT_GT(withResults, 200u);
}

TEST(LeftExtension, SeedOfSeveralRowsGoesByTheStepMaps)
{
    SmallIndex small("ACACACAC");
    seqan::String<seqan::Dna> pattern = dna("ACAC");
    // Walking "AC" means the text string "CA", which occurs at 1, 3 and 5. Three rows have no
    // single text position to follow, so the method returns false and must leave the map
    // untouched.
    ExtendingSeedState const state(seqan::begin(pattern, seqan::Rooted()) + 2, walk(small.root, "AC"), 0, 0, 0);
    AlignmentMap map;
    EXPECT_FALSE(backtrackingAlongText(map, state, 1));
    EXPECT_TRUE(map.empty());
}

namespace {

// Near-copies of one random unit: strings that occur once a copy, and short
// ones hundreds of times.
std::string nearCopies(std::mt19937 & rng, size_t unitLength, int copies)
{
    std::string const unit = randomDna(rng, unitLength);
    std::string text;
    for (int copy = 0; copy < copies; ++copy)
        text += mutate(rng, unit, rng() % 4);
    return text;
}

std::vector<uint64_t> startsOf(std::string const & text, std::string const & letters)
{
    std::vector<uint64_t> starts;
    // Searching on from at + 1 also finds overlapping occurrences: "AA" in "AAAA" gives 0, 1 and
    // 2.
    for (size_t at = text.find(letters); at != std::string::npos; at = text.find(letters, at + 1))
        starts.push_back(at);
    return starts;
}

}  // namespace

// Rows are located many at a time: every row of every vertex, held ones
// among them, lands at its own text position with its own right part, past
// batches of rows and within them, and the limit falls on the row past it.
TEST(Collect, RowsOfManyVerticesAreLocatedAndAlignedWhereTheirStringsLie)
{
    for (unsigned seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 4409);
        std::string const text = nearCopies(rng, 60 + rng() % 60, 40 + rng() % 20);
        SmallIndex small(text);
        uint16_t const k = 2;
        std::string const piece = mutate(rng, text.substr(rng() % (text.size() - 30), 24), rng() % 2);
        seqan::String<seqan::Dna> pattern = dna(piece);
        uint64_t const m = seqan::length(pattern);
        AlignmentMap map;
        // The expected result, computed from the plain text without the index: begin and end of
        // each occurrence, with the fewest errors that reach it.
        std::map<std::pair<uint64_t, uint64_t>, uint16_t> expected;
        // Left parts of the pattern (its first u letters), the rest aligned on the right.
        for (uint16_t segment = 0; segment < k + 2; ++segment)
        {
            // u is the number of pattern letters the walked part covers; the rest, from u to m, is
            // left for the right alignment. A left part that is not in the text has no vertex and
            // is skipped.
            uint64_t const u = m - segmentBegin(segment, m, k + 2);
            std::string const left = piece.substr(0, u);
            std::vector<uint64_t> const starts = startsOf(text, left);
            if (starts.empty())
                continue;
            std::string reversed(left.rbegin(), left.rend());
            ExtendingSeedState const state(seqan::begin(pattern, seqan::Rooted()), walk(small.root, reversed), 0,
                                           segment, 0);
            AlignmentMapInsert(map, newAlignmentMapEntry(state));
            for (uint64_t const start : starts)
            {
                uint16_t cost = 0;
                uint64_t end = start + u;
                // When the left part covers the whole pattern there is nothing to align, and the
                // start values stand: cost 0 and end start + u. Otherwise an occurrence whose
                // right part exceeds k errors is not expected.
                if (u < m && !alignRightPart(pattern, u, small.text, start + u, k, cost, end))
                    continue;
                // emplace keeps an existing entry and returns it, so taking the minimum afterwards
                // leaves the smaller count when two segments reach the same begin and end.
                auto const at = expected.emplace(std::make_pair(start, end), cost).first;
                at->second = std::min(at->second, cost);
            }
        }
        // Short strings of hundreds of rows each, taken as whole alignments (segment 0: no right part).
        for (size_t length = 1; length <= 3; ++length)
        {
            std::string const shortest = text.substr(rng() % (text.size() - length), length);
            // These strings need not resemble the pattern. The error count is simply given to the
            // state, and the expectation is that it comes back with each of its occurrences.
            uint16_t const errors = static_cast<uint16_t>(1 + rng() % k);
            std::string reversed(shortest.rbegin(), shortest.rend());
            ExtendingSeedState const state(seqan::begin(pattern, seqan::Rooted()), walk(small.root, reversed),
                                           errors, 0, 0);
            AlignmentMapInsert(map, newAlignmentMapEntry(state));
            for (uint64_t const start : startsOf(text, shortest))
            {
                auto const at = expected.emplace(std::make_pair(start, start + length), errors).first;
                at->second = std::min(at->second, errors);
            }
        }
        // A vertex of one row held by its text position.
        uint64_t heldAt = rng() % (text.size() - 30);
        // A state held by its text position stands for exactly one row, so the position is drawn
        // again until its 30 letters occur once.
        while (startsOf(text, text.substr(heldAt, 30)).size() > 1)
            heldAt = rng() % (text.size() - 30);
        std::string const heldLetters = text.substr(heldAt, 30);
        std::string reversed(heldLetters.rbegin(), heldLetters.rend());
        TIndexIt const heldVertex = walk(small.root, reversed);
        ASSERT_TRUE(isSingleRow(heldVertex));
        AlignmentMapInsert(map, newAlignmentMapEntry(ExtendingSeedState(seqan::begin(pattern, seqan::Rooted()),
                                                                        heldVertex, 1, 0, 0, heldAt)));
        auto const held = expected.emplace(std::make_pair(heldAt, heldAt + 30), 1).first;
        held->second = std::min<uint16_t>(held->second, 1);

        TOccurrenceSet found;
        collectOccurrences(found, map, pattern, small.index, k);
        std::map<std::pair<uint64_t, uint64_t>, uint16_t> got;
        for (TOccurrence const & occurrence : found)
            got.emplace(std::make_pair(occurrence.beginPosition, occurrence.endPosition), occurrence.errors);
        EXPECT_EQ(got, expected);
        // With this many occurrences the rows can't all be handled as a small group, which is what
        // the test is about.
        EXPECT_GT(expected.size(), 600u);

        TOccurrenceSet limited;
        // The limit is inclusive: one below the number of distinct occurrences throws, and the
        // exact number passes.
        EXPECT_THROW(collectOccurrences(limited, map, pattern, small.index, k, expected.size() - 1),
                     TooManyOccurrencesError);
        // The failed call may have stored some occurrences before throwing, so the set is emptied
        // before it is used again.
        limited.clear();
        EXPECT_NO_THROW(collectOccurrences(limited, map, pattern, small.index, k, expected.size()));
    }
}

// A sample past the text is caught for the row located through it, however
// many rows are located beside it.
TEST(Collect, ASamplePastTheTextIsCaughtAmongManyRows)
{
    std::mt19937 rng(61);
    std::string const text = nearCopies(rng, 100, 40);
    SmallIndex small(text);
    seqan::String<seqan::Dna> pattern = dna("A");
    AlignmentMap map;
    AlignmentMapInsert(map, newAlignmentMapEntry(ExtendingSeedState(seqan::begin(pattern, seqan::Rooted()),
                                                                    walk(small.root, "A"), 0, 0, 0)));
    TOccurrenceSet found;
    // A first run on the intact index shows that these rows can be located, so the later exception
    // comes from the changed sample.
    collectOccurrences(found, map, pattern, small.index, 0);
    ASSERT_GT(found.size(), 600u);
    // Both are references into the index, so the assignment below changes the very samples that
    // locating reads.
    auto & sparse = seqan::getFibre(seqan::indexSA(small.index), seqan::FibreSparseString());
    auto & samples = seqan::getFibre(sparse, seqan::FibreValues());
    samples[seqan::length(samples) / 2] = text.size() + 5;
    found.clear();
    EXPECT_THROW(collectOccurrences(found, map, pattern, small.index, 0), DamagedIndexError);
}

TEST(Report, TheOutputLineOfAnInsertedLetter)
{
    SmallIndex small("CCCCCCCCCCCCCCCCCACGTTGCACCCCCCCC");
    // A line reads begin, exclusive end, a minus sign with the error count, the text stretch and
    // the pattern. The stretch has eight letters, 17 to 25, against seven in the pattern: one T
    // more, one error.
    EXPECT_EQ(printed(small, "ACGTGCA", 1), "17:25:-1:ACGTTGCA:ACGTGCA\n");
}

TEST(Report, PatternDeletedBeforeTheTextStart)
{
    SmallIndex small("GATTACAGGCTTACCGATGCAAGT");
    // The match begins at text position 0, so the pattern's leading C has no letter to stand
    // against and is deleted. The stretch is one letter shorter than the pattern.
    EXPECT_EQ(printed(small, "CGATTACAG", 1), "0:8:-1:GATTACAG:CGATTACAG\n");
}

// Two finished alignments with the same begin and end: the smaller error
// count is printed, whichever the map visits first.
TEST(Report, EqualBeginAndEndKeepTheSmallerErrorCount)
{
    SmallIndex small("TTACGTT");
    seqan::String<seqan::Dna> pattern = dna("AC");  // k = 3: segments 0 and 1 both begin at 0
    TPatternIt const done = seqan::end(pattern, seqan::Rooted());
    TIndexIt const ac = walk(small.root, "CA");
    for (int order = 0; order < 2; ++order)
        for (size_t buckets : {1, 2, 7, 64})
        {
            AlignmentMap map(buckets);
            // The two states differ in segment, which is part of the key, so the map keeps both,
            // although they describe the same stretch 2 to 4. The choice between them falls to
            // collectOccurrences.
            ExtendingSeedState const worse(done, ac, 2, 0, 0), better(done, ac, 1, 1, 0);
            AlignmentMapInsert(map, newAlignmentMapEntry(order ? worse : better));
            AlignmentMapInsert(map, newAlignmentMapEntry(order ? better : worse));
            ASSERT_EQ(map.size(), 2u);
            TOccurrenceSet occurrences;
            collectOccurrences(occurrences, map, pattern, small.index, 3);
            std::ostringstream out;
            printOccurrences(out, occurrences, pattern, small.index);
            EXPECT_EQ(out.str(), "2:4:-1:AC:AC\n") << "order " << order << " buckets " << buckets;
        }
}

TEST(Report, OneBeginWithTwoEndsPrintsTheSmallerEndFirst)
{
    SmallIndex small("TTACGTT");
    seqan::String<seqan::Dna> pattern = dna("ACG");
    TPatternIt const done = seqan::end(pattern, seqan::Rooted());
    AlignmentMap map;
    AlignmentMapInsert(map, newAlignmentMapEntry(ExtendingSeedState(done, walk(small.root, "GCA"), 0, 0, 0)));
    AlignmentMapInsert(map, newAlignmentMapEntry(ExtendingSeedState(done, walk(small.root, "CA"), 1, 0, 0)));
    std::ostringstream out;
    extendRight(map, pattern, small.index, 1, false, out);
    // "AC" and "ACG" both begin at 2. The smaller end comes first even though it has more errors,
    // and an exact match is printed as "-0".
    EXPECT_EQ(out.str(), "2:4:-1:AC:ACG\n2:5:-0:ACG:ACG\n");
    std::ostringstream nothing;
    extendRight(AlignmentMap(), pattern, small.index, 1, false, nothing);
    EXPECT_EQ(nothing.str(), "");
}

// The check of a printed stretch against its pattern is the edit distance
// with a bound: cross-checked on random pairs, near and far, every bound.
TEST(Report, StretchCheckIsTheEditDistanceWithinTheBound)
{
    std::mt19937 rng(23);
    unsigned longWithin = 0, longBeyond = 0;
    for (int round = 0; round < 20000; ++round)
    {
        // Up to 14 letters mostly; a tenth across one to three 64-letter
        // words, and a hundredth of 300 to 900 letters, more words than the
        // band of a small bound has diagonals; the stretch of a long one
        // starts and ends near the planted copy.
        bool const isLong = round % 10 == 0;
        size_t const longLength = round % 100 == 0 ? 300 + rng() % 600 : 50 + rng() % 150;
        std::string const pattern = randomDna(rng, isLong ? longLength : rng() % 14);
        size_t const before = 3 + rng() % 5;
        std::string const copy = mutate(rng, pattern, rng() % 4);
        std::string const text = randomDna(rng, before) + copy + randomDna(rng, 3 + rng() % 5);
        // A long stretch starts and ends at most three letters from the copy's own borders. At
        // least three letters lie on each side of the copy, so these shifts stay inside the text.
        size_t const from = isLong ? before - 3 + rng() % 7 : rng() % 4;
        size_t const to = isLong ? std::min(text.size(), before + copy.size() - 3 + rng() % 7)
                                 : from + rng() % (text.size() - from + 1);
        // Up to three edits plus a shift at each border can fall on either side of a bound of 0 to
        // 4, so long pairs give both answers.
        uint16_t const bound = rng() % 5;
        bool const within = editDistance(pattern, text.substr(from, to - from)) <= bound;
        EXPECT_EQ(stretchWithinEdits(dna(pattern), dna(text), from, to, bound), within)
            << pattern << " " << text.substr(from, to - from) << " " << bound;
        (within ? longWithin : longBeyond) += isLong;
    }
    EXPECT_GT(longWithin, 100u);  // long pairs on both sides of the bound
    EXPECT_GT(longBeyond, 100u);
    // Cut off at the text's end, the stretch would be "GT", which is 3 edits from "ACG" and within
    // the bound. It is the end past the text that makes the answer false.
    EXPECT_FALSE(stretchWithinEdits(dna("ACG"), dna("ACGT"), 2, 5, 3));  // past the text
    // An empty stretch would also be within 3 edits, by deleting all of "ACG", so false here means
    // that a begin behind the end is refused.
    EXPECT_FALSE(stretchWithinEdits(dna("ACG"), dna("ACGT"), 3, 2, 3));
}
