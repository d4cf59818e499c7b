// The whole search cross-checked against a plain edit-distance scan of random texts.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "front/interfaceMainFonction.h"
#include "index/IndexBuild.h"

#include "TestSupport.h"

using namespace testsupport;

namespace {

struct Coverage
{
    size_t places = 0;
    size_t placesCovered = 0;
    size_t placesCoveredByBegin = 0;  // reached only through a begin printed with a better end
    size_t ends = 0;
    size_t endsNearPrinted = 0;
};

// A random text with some low-complexity stretches, where seeds multiply.
std::string randomText(std::mt19937 & rng, size_t n)
{
    std::string text = randomDna(rng, n);
    for (int run = 0; run < 3; ++run)
    {
        size_t const at = rng() % n, len = std::min<size_t>(n - at, 10 + rng() % 30);
        std::string const unit = randomDna(rng, 1 + rng() % 3);
        for (size_t i = 0; i < len; ++i)
            text[at + i] = unit[i % unit.size()];
    }
    return text;
}

std::string plantedPattern(std::mt19937 & rng, std::string const & text, unsigned k)
{
    size_t const length = std::min<size_t>(k + 2 + rng() % (61 - (k + 2)), text.size());
    size_t const at = rng() % (text.size() - length + 1);
    std::string pattern = mutate(rng, text.substr(at, length), rng() % (k + 1));
    while (pattern.size() < k + 2u)
        pattern += "ACGT"[rng() % 4];
    return pattern;
}

template <typename TSearched>
void checkOneSearch(std::string const & text, TSearched & small, std::string const & pattern, unsigned k,
                    Coverage & coverage)
{
    SCOPED_TRACE("k=" + std::to_string(k) + " pattern=" + pattern);
    TOccurrenceSet const found = searchPattern(small, pattern, k);

    std::ostringstream out;
    printOccurrences(out, found, dna(pattern), small.index);
    std::istringstream lines(out.str());
    std::string line;
    std::vector<size_t> printedEnds, printedBegins;
    while (std::getline(lines, line))
    {
        size_t begin, end;
        unsigned errors;
        char stretch[200], printedPattern[200];
        ASSERT_EQ(sscanf(line.c_str(), "%zu:%zu:-%u:%199[ACGT]:%199[ACGT]", &begin, &end, &errors, stretch,
                         printedPattern),
                  5)
            << line;
        ASSERT_LE(begin, end);
        ASSERT_LE(end, text.size());
        EXPECT_EQ(std::string(stretch), text.substr(begin, end - begin)) << line;
        EXPECT_EQ(std::string(printedPattern), pattern) << line;
        EXPECT_LE(errors, k) << line;
        EXPECT_GE(errors, editDistance(pattern, text.substr(begin, end - begin))) << line;
        printedEnds.push_back(end);
        printedBegins.push_back(begin);
    }
    std::sort(printedEnds.begin(), printedEnds.end());

    auto printedWithin = [&](size_t low, size_t high) {
        auto it = std::lower_bound(printedEnds.begin(), printedEnds.end(), low);
        return it != printedEnds.end() && *it <= high;
    };
    // Each begin is printed with its best end only: in a tandem repeat the same
    // begin can also reach a later end, more than k away, at equal cost.
    auto printedBeginReaches = [&](size_t low, size_t high) {
        for (size_t begin : printedBegins)
            for (size_t end = std::max(low, begin); end <= high; ++end)
                if (editDistance(pattern, text.substr(begin, end - begin)) <= k)
                    return true;
        return false;
    };
    std::vector<size_t> const ends = matchingEnds(pattern, text, k);
    for (size_t first = 0; first < ends.size();)
    {
        size_t last = first;
        while (last + 1 < ends.size() && ends[last + 1] - ends[last] <= k)
            ++last;
        ++coverage.places;
        if (printedWithin(ends[first], ends[last]))
            ++coverage.placesCovered;
        else if (printedBeginReaches(ends[first], ends[last]))
            ++coverage.placesCoveredByBegin;
        else
            ADD_FAILURE() << "no occurrence printed for the place ending in " << ends[first] << ".." << ends[last];
        first = last + 1;
    }
    for (size_t end : ends)
    {
        ++coverage.ends;
        coverage.endsNearPrinted += printedWithin(end >= k ? end - k : 0, end + k);
    }
}

}  // namespace

TEST(SearchAgainstBruteForce, EveryPlaceWithinKEditsIsReportedAndEveryLineIsTrue)
{
    // VANTU_BRUTE_FORCE_SEEDS runs a longer search for rare faults.
    char const * seedsSetting = std::getenv("VANTU_BRUTE_FORCE_SEEDS");
    unsigned const seeds = seedsSetting ? std::strtoul(seedsSetting, nullptr, 10) : 150;
    std::map<unsigned, Coverage> byK;
    for (unsigned seed = 1; seed <= seeds; ++seed)
    {
        std::mt19937 rng(seed);
        std::string const text = randomText(rng, 300 + rng() % 2700);
        SmallIndex small(text);
        for (unsigned k = 0; k <= 4; ++k)
            for (int p = 0; p < 4; ++p)
                checkOneSearch(text, small, plantedPattern(rng, text, k), k, byK[k]);
    }
    for (auto const & [k, c] : byK)
    {
        std::cout << "k=" << k << ": places with a printed end inside " << c.placesCovered << "/" << c.places
                  << ", the others reached by a printed begin " << c.placesCoveredByBegin
                  << ", matching ends with a printed end within k " << c.endsNearPrinted << "/" << c.ends << " ("
                  << (c.ends ? 100.0 * c.endsNearPrinted / c.ends : 100.0) << " %)" << std::endl;
        EXPECT_GT(c.places, 0u);
    }
}

TEST(SearchAgainstBruteForce, PatternsStickingOutOfTheTextAreFound)
{
    std::mt19937 rng(7);
    std::string const text = randomDna(rng, 400);
    SmallIndex small(text);
    Coverage coverage;
    for (unsigned k = 1; k <= 4; ++k)
        for (unsigned out = 1; out <= k; ++out)
        {
            std::string const overhang = randomDna(rng, out);
            checkOneSearch(text, small, overhang + text.substr(0, 20), k, coverage);                 // before the start
            checkOneSearch(text, small, text.substr(text.size() - 20) + overhang, k, coverage);    // after the end
        }
    EXPECT_EQ(coverage.placesCovered, coverage.places);
    EXPECT_GT(coverage.places, 0u);
}

// Holding vertices of one row by their text position changes how the search
// walks, not what it finds: with and without, the same lines, on random and
// repetitive texts, for every k and pieces short and long.
TEST(SearchAgainstBruteForce, TextPositionsInUseOrNotPrintTheSame)
{
    unsigned compared = 0, withLines = 0;
    for (unsigned seed = 1; seed <= 60; ++seed)
    {
        std::mt19937 rng(seed * 7919);
        std::string text = randomText(rng, 300 + rng() % 2700);
        if (seed % 3 == 0)  // copies with a few edits each: strings that occur several times
        {
            std::string const unit = text.substr(0, 200);
            text.clear();
            for (int copy = 0; copy < 8; ++copy)
                text += mutate(rng, unit, rng() % 4);
        }
        SmallIndex small(text);
        for (unsigned k = 0; k <= 4; ++k)
            for (int p = 0; p < 4; ++p)
            {
                std::string pattern = plantedPattern(rng, text, k);
                if (p % 2)  // long pieces as well
                    pattern = mutate(rng, text.substr(rng() % (text.size() - 100), 40 + rng() % 60), rng() % (k + 1));
                std::string withPositions, withRows;
                {
                    PositionsInUse const on(true);
                    withPositions = printed(small, pattern, k);
                }
                {
                    PositionsInUse const off(false);
                    withRows = printed(small, pattern, k);
                }
                ASSERT_EQ(withPositions, withRows) << "seed " << seed << " k " << k << " pattern " << pattern;
                ++compared;
                withLines += !withRows.empty();
            }
    }
    EXPECT_EQ(compared, 60u * 5 * 4);
    EXPECT_GT(withLines, 900u);
}

// Seeds of a few rows extended from each row, located together, rather than
// from their interval, on near-copies of one unit (strings of many rows) and
// random texts, for every k: every place is still reported and every line
// true, though the lines are not all the interval's (places and ends, chosen
// from every end, are the same: see the PatternHits tests).
TEST(SearchAgainstBruteForce, SeedsExtendedRowByRowFindEveryPlace)
{
    Coverage coverage;
    unsigned compared = 0, differing = 0;
    for (unsigned seed = 1; seed <= 30; ++seed)
    {
        std::mt19937 rng(seed * 6271);
        std::string text = randomText(rng, 300 + rng() % 2000);
        if (seed % 3 != 0)
        {
            // Every fifth: a couple of hundred copies, whose seeds' rows are
            // more than are located at once.
            std::string const unit = text.substr(0, 60 + rng() % 140);
            text.clear();
            for (unsigned copy = 0, copies = seed % 5 == 0 ? 150 + rng() % 100 : 10 + rng() % 30; copy < copies; ++copy)
                text += mutate(rng, unit, rng() % 5);
        }
        SmallIndex small(text);
        for (unsigned k = 0; k <= 4; ++k)
            for (int p = 0; p < 3; ++p)
            {
                std::string pattern = plantedPattern(rng, text, k);
                if (p == 2)  // long enough for text positions
                    pattern = mutate(rng, text.substr(rng() % (text.size() - 100), 60 + rng() % 40), rng() % (k + 1));
                SCOPED_TRACE("seed " + std::to_string(seed) + " k " + std::to_string(k) + " pattern " + pattern);
                std::string const byInterval = printed(small, pattern, k);
                for (TIndexSize const most : {SEED_ROWS_LOCATED, std::numeric_limits<TIndexSize>::max()})
                {
                    SeedRowsLocated const rowByRow(most);
                    checkOneSearch(text, small, pattern, k, coverage);
                    ++compared;
                    differing += printed(small, pattern, k) != byInterval;
                }
            }
    }
    EXPECT_EQ(coverage.placesCovered + coverage.placesCoveredByBegin, coverage.places);
    EXPECT_GT(coverage.places, 1000u);
    EXPECT_EQ(compared, 30u * 5 * 3 * 2);
    EXPECT_GT(differing, 0u);  // the row-by-row way was taken
}

// An index built with a denser sample of text positions locates in fewer
// steps and switches from rows to positions sooner: every place is still
// found, every line true, and the lines are those of the default sample.
TEST(SearchAgainstBruteForce, DenserSamplesFindTheSame)
{
    TempDir dir;
    Coverage coverage;
    unsigned withLines = 0;
    for (unsigned seed = 1; seed <= 24; ++seed)
    {
        std::mt19937 rng(seed * 104729);
        std::string const text = randomText(rng, 300 + rng() % 2700);
        SmallIndex usual(text);
        unsigned const every = 1 + seed % (DEFAULT_SAMPLE_EVERY - 1);
        std::string const base = dir.file("dense" + std::to_string(seed));
        seqan::String<seqan::Dna> letters = dna(text);
        IndexBuildSettings_s settings;
        settings.sampleEvery = every;
        ASSERT_TRUE(writeIndexFiles(letters, base, settings));
        SavedIndex dense(base);
        for (unsigned k = 0; k <= 4; ++k)
            for (int p = 0; p < 4; ++p)
            {
                std::string pattern = plantedPattern(rng, text, k);
                if (p % 2)  // pieces long enough for text positions
                    pattern = mutate(rng, text.substr(rng() % (text.size() - 100), 40 + rng() % 60), rng() % (k + 1));
                SCOPED_TRACE("seed " + std::to_string(seed) + ", one position in " + std::to_string(every));
                checkOneSearch(text, dense, pattern, k, coverage);
                std::string const lines = printed(dense, pattern, k);
                ASSERT_EQ(lines, printed(usual, pattern, k)) << "k " << k << " pattern " << pattern;
                withLines += !lines.empty();
            }
    }
    EXPECT_EQ(coverage.placesCovered + coverage.placesCoveredByBegin, coverage.places);
    EXPECT_GT(withLines, 400u);
}

// Patterns searched together find what each finds alone: groups of several
// patterns, split where the length changes how the search holds vertices,
// on random texts, with and without the table of short strings. Together
// they reuse one workspace over every text and k; alone each has a fresh one.
TEST(SearchAgainstBruteForce, PatternsSearchedTogetherFindWhatEachFindsAlone)
{
    unsigned withOccurrences = 0, patternsSearched = 0;
    SearchWorkspace_s workspace;
    for (unsigned seed = 1; seed <= 12; ++seed)
    {
        std::mt19937 rng(seed * 7717);
        std::string const text = randomText(rng, 500 + rng() % 4000);
        SmallIndex small(text);
        RootPrefixes const prefixes(small.root);
        uint16_t const k = rng() % 5;
        std::vector<seqan::String<seqan::Dna> > patterns;
        for (size_t p = 0, n = 1 + rng() % 20; p < n; ++p)
        {
            size_t const length = std::min<size_t>(k + 2 + rng() % 110, text.size());
            patterns.push_back(dna(mutate(rng, text.substr(rng() % (text.size() - length + 1), length), rng() % (k + 1))));
        }
        for (RootPrefixes const * table : {&prefixes, static_cast<RootPrefixes const *>(nullptr)})
        {
            std::vector<TOccurrenceSet> together;
            searchPatternsOccurrences(together, patterns, small.root, k, workspace, SIZE_MAX, table);
            ASSERT_EQ(together.size(), patterns.size());
            for (size_t p = 0; p < patterns.size(); ++p)
            {
                TOccurrenceSet alone;
                searchPatternOccurrences(alone, patterns[p], small.root, k, SIZE_MAX, table);
                std::ostringstream expected, found;
                printOccurrences(expected, alone, patterns[p], small.index);
                printOccurrences(found, together[p], patterns[p], small.index);
                ASSERT_EQ(found.str(), expected.str()) << "seed " << seed << " pattern " << p;
                withOccurrences += !alone.empty();
                ++patternsSearched;
            }
        }
    }
    EXPECT_GT(patternsSearched, 100u);
    EXPECT_GT(withOccurrences, patternsSearched / 2);
}
