// The bit-parallel distance that checks every stretch the search finds,
// against a plain edit distance.
#include <gtest/gtest.h>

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
