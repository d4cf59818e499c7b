#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "filter/PatternFiltrer.h"
#include "TestSupport.h"

using namespace testsupport;
using PatternFiltrer::TCandidateTable;

namespace {

TCandidateTable tableFor(SmallIndex & small, std::string const & reversedPattern, uint16_t k, bool merge = true)
{
    seqan::String<seqan::Dna> reversed = dna(reversedPattern);
    TCandidateTable table;
    PatternFiltrer::filtrate(table, small.root, segmentPattern(reversed, k), merge);
    return table;
}

std::vector<size_t> shape(TCandidateTable const & table)
{
    std::vector<size_t> lists;
    for (auto const & entry : table)
        lists.push_back(seqan::length(entry));
    return lists;
}

size_t candidateCount(TCandidateTable const & table)
{
    size_t n = 0;
    for (auto const & entry : table)
        for (auto const & list : entry)
            n += seqan::length(list);
    return n;
}

}  // namespace

TEST(PatternFilter, TableShapeAndExactSeedForKZero)
{
    SmallIndex small("TTTTGATTACAGGTTTT");
    // Reversed pattern "ACATTAG" is "GATTACA" read backwards.
    TCandidateTable const k0 = tableFor(small, "ACATTAG", 0);
    ASSERT_EQ(shape(k0), (std::vector<size_t>{1}));
    EXPECT_EQ(described(small, k0[0][0]), (std::vector<std::string>{"ACATTAG/7"}));

    EXPECT_EQ(shape(tableFor(small, "ACATTAGGA", 3)), (std::vector<size_t>{4, 3, 2, 1}));
    // No segment occurs: every list is there, and empty.
    TCandidateTable const absent = tableFor(small, "CCCCCCCCCC", 3);
    EXPECT_EQ(shape(absent), (std::vector<size_t>{4, 3, 2, 1}));
    EXPECT_EQ(candidateCount(absent), 0u);
    EXPECT_TRUE(seqan::empty(tableFor(small, "ACATTAG", 65534)));
    EXPECT_TRUE(seqan::empty(tableFor(small, "ACATTAG", 65535)));
}

// Every seed of entry [s][j] stands at a text string within j edits of
// segments s .. s+j+1 of the reversed pattern.
TEST(PatternFilter, EverySeedIsWithinItsEditsOfItsSegmentsOnRandomTexts)
{
    size_t seeds = 0;
    for (unsigned seed = 1; seed <= 40; ++seed)
    {
        std::mt19937 rng(seed);
        std::string const text = randomDna(rng, 200 + rng() % 800);
        SmallIndex small(text);
        uint16_t const k = rng() % 5;
        size_t const m = k + 2 + rng() % 40;
        size_t const at = rng() % (text.size() - m);
        std::string const reversed = mutate(rng, text.substr(at, m), rng() % (k + 1));
        seqan::String<seqan::Dna> reversedDna = dna(reversed);
        auto const segments = segmentPattern(reversedDna, k);
        TCandidateTable const table = tableFor(small, reversed, k);
        for (size_t s = 0; s < seqan::length(table); ++s)
            for (size_t j = 0; j < seqan::length(table[s]); ++j)
            {
                std::string joined;
                for (size_t q = s; q <= s + j + 1; ++q)
                    joined += letters(segments[q]);
                for (auto const & c : table[s][j])
                {
                    ++seeds;
                    EXPECT_LE(editDistance(walkedOf(small, c), joined), j)
                        << "seed " << seed << " entry [" << s << "][" << j << "]";
                    EXPECT_EQ(c.firstErrMask, ERR_ALL);
                }
            }
    }
    EXPECT_GT(seeds, 100u);
}

TEST(PatternFilter, EqualCandidatesAreExpandedOnceWithoutChangingTheResults)
{
    // Deleting either of two equal neighbours reaches the same vertex.
    SmallIndex small("ACGTAATTGGCCAAGTACGTAACCCGGGTTTACGT");  // holds "AACCGGTTAA" reversed
    TCandidateTable const kept = tableFor(small, "AACCGGTTAA", 2, false);
    TCandidateTable const merged = tableFor(small, "AACCGGTTAA", 2, true);
    EXPECT_EQ(shape(kept), shape(merged));
    EXPECT_LT(candidateCount(merged), candidateCount(kept));
    for (size_t s = 0; s < seqan::length(merged); ++s)
        for (size_t j = 0; j < seqan::length(merged[s]); ++j)
        {
            auto all = described(small, kept[s][j]);
            auto distinct = described(small, merged[s][j]);
            std::set<std::string> const allSet(all.begin(), all.end());
            EXPECT_EQ(std::set<std::string>(distinct.begin(), distinct.end()), allSet);
            EXPECT_EQ(distinct.size(), allSet.size()) << "a list holds a duplicate";
        }

    for (unsigned seed = 1; seed <= 30; ++seed)
    {
        std::mt19937 rng(seed);
        std::string text = randomDna(rng, 500);
        text.replace(100, 60, std::string(60, 'A'));
        SmallIndex small(text);
        uint16_t const k = 1 + rng() % 4;
        std::string const pattern = mutate(rng, text.substr(rng() % 450, 12 + rng() % 30), rng() % (k + 1));
        std::ostringstream withMerge, withoutMerge;
        printOccurrences(withMerge, searchPattern(small, pattern, k, true), dna(pattern), small.index);
        printOccurrences(withoutMerge, searchPattern(small, pattern, k, false), dna(pattern), small.index);
        EXPECT_EQ(withMerge.str(), withoutMerge.str()) << "seed " << seed;
    }
}

TEST(PatternFilter, LongPolyARunStaysSmall)
{
    std::mt19937 rng(11);
    std::string text = randomDna(rng, 3000);
    text.replace(1000, 400, std::string(400, 'A'));
    SmallIndex small(text);
    TCandidateTable const table = tableFor(small, std::string(64, 'A'), 6);
    EXPECT_EQ(shape(table), (std::vector<size_t>{7, 6, 5, 4, 3, 2, 1}));
    EXPECT_GT(candidateCount(table), 0u);
    EXPECT_LT(candidateCount(table), 5000u);
}

namespace {

// The seeds of a table, each as its vertex (however held) and mask, in order.
std::vector<std::string> seedKeys(SmallIndex const & small, TCandidateTable const & table)
{
    std::vector<std::string> keys;
    for (auto const & entry : table)
        for (auto const & list : entry)
        {
            keys.push_back("|");
            for (auto const & c : list)
                keys.push_back(vertexKey(small, c.indexIt, c.textPos) + "/" + std::to_string(c.firstErrMask));
        }
    return keys;
}

// Random texts from a few hundred letters, where most 8-letter strings are
// missing and many occur once, to copies with a few edits each.
std::string tableTestText(std::mt19937 & rng, unsigned seed)
{
    std::string text = randomDna(rng, 200 + rng() % 3000);
    if (seed % 3 == 0)
    {
        std::string const unit = text.substr(0, 150);
        text.clear();
        for (int copy = 0; copy < 6; ++copy)
            text += mutate(rng, unit, rng() % 4);
    }
    if (seed % 5 == 0)  // a low-complexity stretch
        for (size_t i = 0; i < 60 && i < text.size(); ++i)
            text[i] = "AC"[i % 2];
    return text;
}

}  // namespace

// The table of the index's 7- and 8-letter strings starts the walks from the root
// where goDown would have taken them: the same vertex or the same failure for
// every string, the same seeds for every pattern (pieces of 7 letters or more
// start from it, shorter ones do not), and the same lines printed, with text
// positions in use or not.
TEST(PatternFilter, RootTableStartsTheWalksWhereGoDownWouldHaveGone)
{
    unsigned strings = 0, found = 0, searches = 0, fromTable = 0, fromShortTable = 0;
    for (unsigned seed = 1; seed <= 40; ++seed)
    {
        std::mt19937 rng(seed * 104729);
        std::string const text = tableTestText(rng, seed);
        SmallIndex small(text);
        RootPrefixes const prefixes(small.root);
        ASSERT_TRUE(prefixes.belongsTo(small.root));
        for (int s = 0; s < 200; ++s)
        {
            // Walks prepend: a text string is found by its letters backwards.
            // Strings of both lengths the table holds, and longer ones of which it walks the first LETTERS.
            size_t const n = s % 4 < 2 ? RootPrefixes::FEWEST : RootPrefixes::LETTERS + (s % 4 == 3);
            std::string letters = randomDna(rng, n);
            if (s % 2 == 0)
            {
                letters = text.substr(rng() % (text.size() - n), n);
                std::reverse(letters.begin(), letters.end());
            }
            TIndexIt byTable = small.root;
            TIndexIt byGoDown = small.root;
            bool const tableFinds = prefixes.walk(byTable, dna(letters));
            bool goDownFinds = true;
            for (char c : letters.substr(0, RootPrefixes::lettersOf(dna(letters))))
                goDownFinds = goDownFinds && !seqan::isLeaf(byGoDown) && seqan::goDown(byGoDown, seqan::Dna(c));
            ASSERT_EQ(tableFinds, goDownFinds) << letters;
            if (tableFinds)
            {
                ASSERT_EQ(vertexKey(small, byTable, NO_TEXT_POS), vertexKey(small, byGoDown, NO_TEXT_POS)) << letters;
            }
            ++strings;
            found += tableFinds;
        }
        for (unsigned k = 0; k <= 4; ++k)
            for (int p = 0; p < 4; ++p)
            {
                size_t const length = std::min<size_t>(k + 2 + rng() % 90, text.size());
                std::string const pattern =
                    mutate(rng, text.substr(rng() % (text.size() - length + 1), length), rng() % (k + 1));
                seqan::String<seqan::Dna> reversed = dna(pattern);
                seqan::reverse(reversed);
                auto const segments = segmentPattern(reversed, k);
                for (bool positions : {true, false})
                {
                    SCOPED_TRACE("seed " + std::to_string(seed) + " k " + std::to_string(k) + " pattern " + pattern +
                                 (positions ? " positions" : " rows"));
                    PositionsInUse const inUse(positions);
                    TCandidateTable plain, started;
                    PatternFiltrer::filtrate(plain, small.root, segments);
                    PatternFiltrer::filtrate(started, small.root, segments, true, &prefixes);
                    ASSERT_EQ(seedKeys(small, started), seedKeys(small, plain));
                    ASSERT_EQ(printed(small, pattern, k, &prefixes), printed(small, pattern, k));
                    ++searches;
                }
                for (auto const & segment : segments)
                {
                    fromTable += RootPrefixes::lettersOf(segment) == RootPrefixes::LETTERS;
                    fromShortTable += RootPrefixes::lettersOf(segment) == RootPrefixes::FEWEST;
                }
            }
    }
    EXPECT_EQ(strings, 40u * 200);
    EXPECT_GT(found, strings / 2);
    EXPECT_LT(found, strings);
    EXPECT_EQ(searches, 40u * 5 * 4 * 2);
    EXPECT_GT(fromTable, 300u);
    EXPECT_GT(fromShortTable, 20u);
}

// A table is used only with the index it was made from.
TEST(PatternFilter, RootTableOfAnotherIndexIsNotUsed)
{
    SmallIndex small("TTTTGATTACAGGTTTTCCATGGATTACAGGA");
    SmallIndex other("CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC");
    RootPrefixes const otherPrefixes(other.root);
    EXPECT_FALSE(otherPrefixes.belongsTo(small.root));
    std::string const pattern = "GATTACAGG";
    EXPECT_EQ(printed(small, pattern, 0, &otherPrefixes), printed(small, pattern, 0));
    EXPECT_FALSE(printed(small, pattern, 0).empty());
}

// The walks of every start segment from the root go in turn; the table is the
// one each start segment's search alone fills, with or without the table of
// short strings, text positions in use or not, on random and repetitive texts.
TEST(PatternFilter, WalksFromTheRootInTurnGiveEachStartSegmentsSeeds)
{
    unsigned searches = 0, seeded = 0;
    for (unsigned seed = 1; seed <= 30; ++seed)
    {
        std::mt19937 rng(seed * 7919);
        std::string const text = tableTestText(rng, seed);
        SmallIndex small(text);
        RootPrefixes const prefixes(small.root);
        std::vector<PatternFiltrer::TSegments> allSegments;
        for (unsigned k = 0; k <= 5; ++k)
        {
            size_t const length = std::min<size_t>(k + 2 + rng() % 120, text.size());
            std::string const pattern =
                mutate(rng, text.substr(rng() % (text.size() - length + 1), length), rng() % (k + 1));
            seqan::String<seqan::Dna> reversed = dna(pattern);
            seqan::reverse(reversed);
            auto const segments = segmentPattern(reversed, k);
            allSegments.push_back(segments);
            for (bool positions : {true, false})
                for (RootPrefixes const * table : {&prefixes, static_cast<RootPrefixes const *>(nullptr)})
                {
                    SCOPED_TRACE("seed " + std::to_string(seed) + " k " + std::to_string(k) + " pattern " + pattern);
                    PositionsInUse const inUse(positions);
                    TCandidateTable inTurn, eachAlone;
                    PatternFiltrer::filtrate(inTurn, small.root, segments, true, table);
                    resize(eachAlone, seqan::length(segments) - 1);
                    for (size_t s = 0; s + 1 < seqan::length(segments); ++s)
                        PatternFiltrer::filtrateFromPatternSegmentPosition(
                            eachAlone[s], small.root, seqan::begin(segments, seqan::Rooted()) + s, true, table);
                    ASSERT_EQ(seedKeys(small, inTurn), seedKeys(small, eachAlone));
                    ++searches;
                    seeded += candidateCount(inTurn) > 0;
                }
        }
        // Every pattern of the text together, appended to tables that hold
        // something already: each table as its pattern's alone.
        for (bool positions : {true, false})
        {
            PositionsInUse const inUse(positions);
            std::vector<TCandidateTable> together(allSegments.size()), alone(allSegments.size());
            std::vector<TCandidateTable *> tables;
            std::vector<PatternFiltrer::TSegments const *> segmentsOf;
            for (size_t p = 0; p < allSegments.size(); ++p)
            {
                PatternFiltrer::filtrate(together[p], small.root, allSegments[(p + 1) % allSegments.size()]);
                PatternFiltrer::filtrate(alone[p], small.root, allSegments[(p + 1) % allSegments.size()]);
                tables.push_back(&together[p]);
                segmentsOf.push_back(&allSegments[p]);
            }
            PatternFiltrer::filtrateTogether(tables, small.root, segmentsOf, true, &prefixes);
            for (size_t p = 0; p < allSegments.size(); ++p)
            {
                PatternFiltrer::filtrate(alone[p], small.root, allSegments[p], true, &prefixes);
                ASSERT_EQ(seedKeys(small, together[p]), seedKeys(small, alone[p])) << "seed " << seed << " pattern " << p;
            }
        }
    }
    EXPECT_EQ(searches, 30u * 6 * 4);
    EXPECT_GT(seeded, searches / 2);
}

// A workspace reused over texts, k and patterns fills the same tables as a
// fresh one, lists in the same order; its spare lists come back empty, and
// one past the kept capacity comes back without its storage.
TEST(PatternFilter, AReusedWorkspaceFillsWhatAFreshOneFills)
{
    PatternFiltrer::FilterWorkspace_s workspace;
    TCandidateTable reused;
    size_t candidates = 0;
    for (unsigned seed = 1; seed <= 8; ++seed)
    {
        std::mt19937 rng(seed * 4649);
        std::string const text = randomDna(rng, 300 + rng() % 2000);
        SmallIndex small(text);
        for (int p = 0; p < 6; ++p)
        {
            uint16_t const k = rng() % 5;
            size_t const length = std::min<size_t>(k + 2 + rng() % 60, text.size());
            std::string const reversed =
                mutate(rng, text.substr(rng() % (text.size() - length + 1), length), rng() % (k + 1));
            TCandidateTable const fresh = tableFor(small, reversed, k);
            seqan::String<seqan::Dna> letters = dna(reversed);
            auto const segments = segmentPattern(letters, k);
            PatternFiltrer::recycleTable(reused, workspace);
            ASSERT_TRUE(seqan::empty(reused));
            PatternFiltrer::filtrateTogether(std::vector<TCandidateTable *>{&reused}, small.root,
                                             std::vector<PatternFiltrer::TSegments const *>{&segments}, workspace);
            ASSERT_EQ(shape(reused), shape(fresh)) << "seed " << seed << " pattern " << p;
            for (size_t s = 0; s < seqan::length(fresh); ++s)
                for (size_t j = 0; j < seqan::length(fresh[s]); ++j)
                    ASSERT_EQ(described(small, reused[s][j]), described(small, fresh[s][j]))
                        << "seed " << seed << " pattern " << p << " entry " << s << "," << j;
            candidates += candidateCount(fresh);
        }
    }
    EXPECT_GT(candidates, 200u);

    // Two slots first: a pool that grows copies its lists, storage aside.
    PatternFiltrer::SparePool<PatternFiltrer::TCandidateList> pool;
    PatternFiltrer::TCandidateList slot1, slot2, small, large, first, second;
    pool.give(slot1);
    pool.give(slot2);
    pool.take(slot1);
    pool.take(slot2);
    seqan::resize(small, 100);
    seqan::resize(large, PatternFiltrer::KEPT_LIST_CAPACITY + 1);
    pool.give(small);
    pool.give(large);
    pool.take(first);
    pool.take(second);
    EXPECT_EQ(seqan::length(first), 0u);
    EXPECT_EQ(seqan::capacity(first), 0u);
    EXPECT_EQ(seqan::length(second), 0u);
    EXPECT_GE(seqan::capacity(second), 100u);
}
