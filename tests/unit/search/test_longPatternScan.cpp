// The gate of the long-pattern scan: whether some stretch of a window lies
// within k of a pattern, for letter sets in one search.
#include <gtest/gtest.h>

#include "DegenerateLetters.h"
#include "search/LongPatternScan.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The smallest distance of IUPAC letters to any stretch of the text, plainly
// (the text's ends free): a letter matches the bases it stands for, none
// matches an N in the text.
unsigned bestStretchDistance(std::string const & pattern, std::string const & text)
{
    std::vector<unsigned> column(pattern.size() + 1);
    for (size_t i = 0; i <= pattern.size(); ++i)
        column[i] = i;
    unsigned best = column.back();
    for (char const letter : text)
    {
        unsigned diagonal = 0;  // the first row: any start is free
        for (size_t i = 1; i <= pattern.size(); ++i)
        {
            unsigned const left = column[i];
            column[i] = std::min({column[i] + 1, column[i - 1] + 1, diagonal + !standsFor(pattern[i - 1], letter)});
            diagonal = left;
        }
        best = std::min(best, column.back());
    }
    return best;
}

}  // namespace

// Random patterns of 1 to 300 letters with degenerate letters (N among
// them), texts holding a mutated reading or not, with runs of N, k near the
// best distance: the sets' answer against the plain table and against
// the search of each reading on its own.
TEST(LongPatternScan, LetterSetsFindWhatSomeReadingFinds)
{
    std::mt19937 rng(4647);
    std::string const codes = "RYSWKMBDHVN";
    for (unsigned trial = 0; trial < 600; ++trial)
    {
        size_t const m = 1 + rng() % 300;
        std::string pattern = randomDna(rng, m);
        for (unsigned d = 1 + rng() % 4; d > 0; --d)
            pattern[rng() % m] = codes[rng() % codes.size()];
        std::vector<seqan::String<seqan::Dna> > readings;
        appendReadings(readings, pattern);
        std::vector<uint8_t> sets;
        ASSERT_TRUE(readingsAreLetterSets(sets, readings));
        std::string const reading = lettersOf(readings[rng() % readings.size()]);
        std::string text = randomDna(rng, rng() % 100);
        if (rng() % 4 != 0)
            text += mutate(rng, reading, rng() % 40) + randomDna(rng, rng() % 100);
        if (!text.empty() && rng() % 3 == 0)
        {
            size_t const at = rng() % text.size();
            text.replace(at, std::min<size_t>(text.size() - at, 1 + rng() % 6), std::string(1 + rng() % 6, 'N'));
        }
        unsigned const best = bestStretchDistance(pattern, text);
        int const near = static_cast<int>(best) + static_cast<int>(rng() % 3) - 1;
        uint16_t const k = static_cast<uint16_t>(std::clamp(near, 0, 60));
        SCOPED_TRACE("trial " + std::to_string(trial) + " k=" + std::to_string(k) + " pattern=" + pattern +
                     " text=" + text);
        bool someReading = false;
        for (auto const & r : readings)
            someReading = someReading || someStretchWithin(lettersOf(r), text, k);
        bool const expected = best <= k || m <= k;
        ASSERT_EQ(someReading, expected);
        ASSERT_EQ(someStretchWithin(sets, text, k), expected);
    }
}
