#include "search/StretchDistance.h"

#include "extend/MyersBlock.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace seqan;

namespace {

// The words of one thread, kept from call to call: no allocation once they
// are as large as the longest pattern needs.
struct DistanceWords_s
{
    std::vector<uint64_t> equal, plusV, minusV;
};

}  // namespace

bool distanceWithin(uint16_t & distance, Dna5String const & searched, Dna5String const & text, uint16_t k)
{
    uint64_t m = length(searched), n = length(text);
    if (std::max(m, n) - std::min(m, n) > k)
        return false;
    Dna5 const * pattern = begin(searched, Standard());
    Dna5 const * letters = begin(text, Standard());
    // A best alignment matches a common first letter, and a common last
    // one: the distance is that of what lies between.
    while (m > 0 && n > 0 && *pattern == *letters)
    {
        ++pattern;
        ++letters;
        --m;
        --n;
    }
    while (m > 0 && n > 0 && pattern[m - 1] == letters[n - 1])
    {
        --m;
        --n;
    }
    if (m == 0 || n == 0)
    {
        distance = static_cast<uint16_t>(std::max(m, n));
        return true;
    }
    uint64_t const blocks = (m + 63) / 64;
    unsigned const alphabet = ValueSize<Dna5>::VALUE;
    thread_local DistanceWords_s words;
    words.equal.assign(alphabet * blocks, 0);
    words.plusV.assign(blocks, ~uint64_t(0));
    words.minusV.assign(blocks, 0);
    for (uint64_t i = 0; i < m; ++i)
        words.equal[ordValue(pattern[i]) * blocks + i / 64] |= uint64_t(1) << (i % 64);
    uint64_t * const plusV = words.plusV.data();
    uint64_t * const minusV = words.minusV.data();
    uint64_t const lastRow = uint64_t(1) << ((m - 1) % 64);
    // The last row's value, column by column: m before the first letter; the
    // top row grows by one a column (each letter against an empty pattern).
    int64_t last = static_cast<int64_t>(m);
    for (uint64_t j = 0; j < n; ++j)
    {
        uint64_t const * const rows = &words.equal[ordValue(letters[j]) * blocks];
        int delta = 1;
        for (uint64_t b = 0; b + 1 < blocks; ++b)
            delta = advanceBlock(plusV[b], minusV[b], rows[b], delta, uint64_t(1) << 63);
        last += advanceBlock(plusV[blocks - 1], minusV[blocks - 1], rows[blocks - 1], delta, lastRow);
        // The last row falls by at most one a column.
        if (last - static_cast<int64_t>(n - 1 - j) > k)
            return false;
    }
    if (last > k)
        return false;
    distance = static_cast<uint16_t>(last);
    return true;
}
