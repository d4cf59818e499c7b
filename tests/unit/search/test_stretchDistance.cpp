// The bit-parallel distance that checks every stretch the search finds,
// against a plain edit distance.
#include <gtest/gtest.h>

#include "DegenerateLetters.h"
#include "EditDistance.h"
#include "search/StretchDistance.h"
#include "TestSupport.h"

using namespace testsupport;

// Random pairs of 1 to 300 letters, k up to 30, each k near the distance
// (one below, at it, one above) or anywhere; texts near the pattern or not,
// some with runs of N, which match no base.
TEST(StretchDistance, AgreesWithPlainEditDistanceOnRandomPairs)
{
    std::mt19937 rng(46);
    for (unsigned pair = 0; pair < 2000; ++pair)
    {
        size_t const m = 1 + rng() % 300;
        std::string const pattern = randomDna(rng, m);
        std::string text = rng() % 6 == 0 ? randomDna(rng, 1 + rng() % 300) : mutate(rng, pattern, rng() % 36);
        if (!text.empty() && rng() % 4 == 0)
        {
            size_t const at = rng() % text.size();
            text.replace(at, std::min<size_t>(text.size() - at, 1 + rng() % 4), std::string(1 + rng() % 4, 'N'));
        }
        unsigned const expected = editDistance(pattern, text);
        int const near = static_cast<int>(expected) + static_cast<int>(rng() % 3) - 1;
        uint16_t const k = static_cast<uint16_t>(rng() % 3 == 0 ? rng() % 31 : std::clamp(near, 0, 30));
        SCOPED_TRACE("pair " + std::to_string(pair) + " k=" + std::to_string(k) + " pattern=" + pattern +
                     " text=" + text);
        uint16_t distance = 65535;
        bool const within = distanceWithin(distance, seqan::Dna5String(pattern), seqan::Dna5String(text), k);
        ASSERT_EQ(within, expected <= k) << expected;
        if (within)
        {
            ASSERT_EQ(distance, expected);
        }
    }
}

// The ends of the range: an empty side costs the other's length; a length
// difference beyond k is refused before any word is computed.
TEST(StretchDistance, EmptyAndUnequalLengths)
{
    uint16_t distance = 65535;
    EXPECT_TRUE(distanceWithin(distance, seqan::Dna5String("ACG"), seqan::Dna5String(""), 3));
    EXPECT_EQ(distance, 3);
    EXPECT_FALSE(distanceWithin(distance, seqan::Dna5String("ACG"), seqan::Dna5String(""), 2));
    EXPECT_FALSE(distanceWithin(distance, seqan::Dna5String("ACGTACGT"), seqan::Dna5String("ACGTA"), 2));
    EXPECT_TRUE(distanceWithin(distance, seqan::Dna5String("ACGTACGT"), seqan::Dna5String("ACGTA"), 3));
    EXPECT_EQ(distance, 3);
}

namespace {

// The edit distance of IUPAC letters to a text, plainly: a letter matches
// the bases it stands for, none matches an N in the text.
unsigned setDistance(std::string const & pattern, std::string const & text)
{
    std::vector<unsigned> row(text.size() + 1);
    for (size_t j = 0; j <= text.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= pattern.size(); ++i)
    {
        unsigned diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= text.size(); ++j)
        {
            unsigned const up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + !standsFor(pattern[i - 1], text[j - 1])});
            diagonal = up;
        }
    }
    return row[text.size()];
}

std::vector<uint8_t> setsOf(std::string const & pattern)
{
    std::vector<uint8_t> sets(pattern.size(), 0);
    for (size_t i = 0; i < pattern.size(); ++i)
        for (unsigned code = 0; code < 4; ++code)
            if (standsFor(pattern[i], "ACGT"[code]))
                sets[i] |= uint8_t(1) << code;
    return sets;
}

}  // namespace

// Letter sets, one pass: random pairs of 1 to 300 letters, k up to 30, a
// pattern of some degenerate letters (N among them) or many, against a text
// near one of its readings or not, some texts with runs of N; the distance
// against the plain table of the sets and, for patterns of few readings,
// against the smallest of their readings' distances, the readings being
// every combination of the sets.
TEST(StretchDistance, LetterSetsAgreeWithTheSmallestDistanceOfAnyReading)
{
    std::mt19937 rng(4646);
    std::string const codes = "RYSWKMBDHVN";
    size_t withReadings = 0;
    for (unsigned pair = 0; pair < 2000; ++pair)
    {
        size_t const m = 1 + rng() % 300;
        std::string pattern = randomDna(rng, m);
        unsigned const share = pair % 3 == 0 ? 2 : 20;  // one letter in 2 degenerate, or one in 20
        for (char & c : pattern)
            if (rng() % share == 0)
                c = codes[rng() % codes.size()];
        std::string reading = pattern;
        for (char & c : reading)
        {
            std::string bases;
            for (char const b : std::string("ACGT"))
                if (standsFor(c, b))
                    bases += b;
            c = bases[rng() % bases.size()];
        }
        std::string text = rng() % 6 == 0 ? randomDna(rng, 1 + rng() % 300) : mutate(rng, reading, rng() % 36);
        if (!text.empty() && rng() % 4 == 0)
        {
            size_t const at = rng() % text.size();
            text.replace(at, std::min<size_t>(text.size() - at, 1 + rng() % 4), std::string(1 + rng() % 4, 'N'));
        }
        unsigned const expected = setDistance(pattern, text);
        int const near = static_cast<int>(expected) + static_cast<int>(rng() % 3) - 1;
        uint16_t const k = static_cast<uint16_t>(rng() % 3 == 0 ? rng() % 31 : std::clamp(near, 0, 30));
        SCOPED_TRACE("pair " + std::to_string(pair) + " k=" + std::to_string(k) + " pattern=" + pattern +
                     " text=" + text);
        std::vector<uint8_t> const sets = setsOf(pattern);
        uint16_t distance = 65535;
        bool const within = distanceWithin(distance, sets, seqan::Dna5String(text), k);
        ASSERT_EQ(within, expected <= k) << expected;
        if (within)
        {
            ASSERT_EQ(distance, expected);
        }
        if (readingCount(pattern, 64) <= 64)
        {
            std::vector<seqan::String<seqan::Dna> > readings;
            appendReadings(readings, pattern);
            std::vector<uint8_t> fromReadings;
            ASSERT_TRUE(readingsAreLetterSets(fromReadings, readings));
            ASSERT_EQ(fromReadings, sets);
            unsigned smallest = UINT32_MAX;
            for (auto const & r : readings)
            {
                std::string letters;
                for (auto const letter : r)
                    letters += static_cast<char>(letter);
                smallest = std::min(smallest, editDistance(letters, text));
            }
            ASSERT_EQ(smallest, expected);
            ++withReadings;
        }
    }
    EXPECT_GT(withReadings, 300u);
}

// Readings that are not every combination of sets, each once, are not taken
// as sets: one missing, one twice, two of different lengths, and two that
// differ in two letters (A..A and C..C without A..C and C..A).
TEST(StretchDistance, ReadingsThatAreNoCombinationsOfSetsAreNotTakenAsSets)
{
    using Readings = std::vector<seqan::String<seqan::Dna> >;
    std::vector<uint8_t> sets;
    Readings all;
    appendReadings(all, "ARYN");
    ASSERT_EQ(all.size(), 16u);
    EXPECT_TRUE(readingsAreLetterSets(sets, all));
    EXPECT_EQ(sets, (std::vector<uint8_t>{1, 5, 10, 15}));
    Readings missing(all.begin(), all.end() - 1);
    Readings twice = missing;
    twice.push_back(all.front());
    for (Readings const & readings : {missing, twice, Readings{"ACG", "AC"}, Readings{"AGA", "CGC"}, Readings{}})
        EXPECT_FALSE(readingsAreLetterSets(sets, readings)) << readings.size();
    EXPECT_TRUE(readingsAreLetterSets(sets, Readings{"AGA", "CGA", "AGC", "CGC"}));
}
