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

// The pattern's letters as the pass reads them: whether letter i matches a
// text letter's code, and its rows marked in the words of the codes it matches.
struct PlainLetters
{
    Dna5 const * letters;
    bool matches(uint64_t i, unsigned code) const { return ordValue(letters[i]) == code; }
    void mark(uint64_t * equal, uint64_t blocks, uint64_t i, uint64_t row) const
    {
        equal[ordValue(letters[i]) * blocks + row / 64] |= uint64_t(1) << (row % 64);
    }
};

struct LetterSets
{
    uint8_t const * sets;
    bool matches(uint64_t i, unsigned code) const { return (sets[i] >> code) & 1; }
    void mark(uint64_t * equal, uint64_t blocks, uint64_t i, uint64_t row) const
    {
        for (unsigned code = 0; code < 4; ++code)
            if ((sets[i] >> code) & 1)
                equal[code * blocks + row / 64] |= uint64_t(1) << (row % 64);
    }
};

template <typename Pattern>
bool distanceOfLetters(uint16_t & distance, Pattern pattern, uint64_t m, Dna5String const & text, uint16_t k)
{
    uint64_t n = length(text);
    if (std::max(m, n) - std::min(m, n) > k)
        return false;
    Dna5 const * letters = begin(text, Standard());
    // A best alignment matches a common first letter, and a common last
    // one: the distance is that of what lies between.
    uint64_t first = 0;
    while (m > 0 && n > 0 && pattern.matches(first, ordValue(*letters)))
    {
        ++first;
        ++letters;
        --m;
        --n;
    }
    while (m > 0 && n > 0 && pattern.matches(first + m - 1, ordValue(letters[n - 1])))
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
        pattern.mark(words.equal.data(), blocks, first + i, i);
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

}  // namespace

bool distanceWithin(uint16_t & distance, Dna5String const & searched, Dna5String const & text, uint16_t k)
{
    return distanceOfLetters(distance, PlainLetters{begin(searched, Standard())}, length(searched), text, k);
}

bool distanceWithin(uint16_t & distance, std::vector<uint8_t> const & sets, Dna5String const & text, uint16_t k)
{
    return distanceOfLetters(distance, LetterSets{sets.data()}, sets.size(), text, k);
}
