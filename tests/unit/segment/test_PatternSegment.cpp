/*
 * Checks, for given pattern lengths and k, that the segments and the begin iterators made from one
 * pattern follow the same expected bounds, and that the pattern keeps its letters.
 */
#include <gtest/gtest.h>

#include "segment/PatternSegment.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

struct SegmentCase
{
    size_t m;
    uint16_t k;
    // Neighbours share a bound, so n segments take n + 1 entries; a lone {0} means none.
    std::vector<size_t> bounds;  // b(0) .. b(n)
};

class SegmentBounds : public ::testing::TestWithParam<SegmentCase>
{
};

}  // namespace

TEST_P(SegmentBounds, SegmentsAndBeginIteratorsFollowTheBounds)
{
    SegmentCase const & c = GetParam();
    std::mt19937 rng(c.m * 131 + c.k);
    std::string const letters = randomDna(rng, c.m);
    seqan::String<seqan::Dna> pattern = dna(letters);

    auto const segments = segmentPattern(pattern, c.k);
    auto const begins = getBeginSegmentPatternIterator(pattern, c.k);
    size_t const n = c.bounds.size() - 1;
    // Fatal on a wrong count, since the loop indexes both results up to n.
    ASSERT_EQ(seqan::length(segments), n);
    ASSERT_EQ(seqan::length(begins), n);
    for (size_t i = 0; i < n; ++i)
    {
        // Qualified because the local string hides the helper function.
        EXPECT_EQ(testsupport::letters(segments[i]), letters.substr(c.bounds[i], c.bounds[i + 1] - c.bounds[i]))
            << "segment " << i;
        EXPECT_EQ(seqan::position(begins[i]), c.bounds[i]) << "begin " << i;
        // A copy would give equal positions, so the container's address is compared too.
        EXPECT_EQ(&seqan::container(begins[i]), &pattern);
    }
    EXPECT_EQ(testsupport::letters(pattern), letters) << "the string must not change";
}

// Up to k = 65533, b(i) = floor(i * m / (k + 2)): m = 12, k = 3 gives 12/5 = 2, 24/5 = 4, 36/5 =
// 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentBounds,
    ::testing::Values(SegmentCase{11, 3, {0, 2, 4, 6, 8, 11}}, SegmentCase{12, 3, {0, 2, 4, 7, 9, 12}},
                      SegmentCase{20, 3, {0, 4, 8, 12, 16, 20}}, SegmentCase{3, 3, {0, 0, 1, 1, 2, 3}},
                      SegmentCase{0, 3, {0, 0, 0, 0, 0, 0}}, SegmentCase{5, 0, {0, 2, 5}},
                      SegmentCase{10, 65535, {0, 0}},  // one segment: its end is floor(m / 65537)
                      SegmentCase{7, 65534, {0}}),  // k + 2 wraps to no segment at all
    [](::testing::TestParamInfo<SegmentCase> const & info) {
        return "m" + std::to_string(info.param.m) + "_k" + std::to_string(info.param.k);
    });
