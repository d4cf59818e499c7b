/*
 * Walks the index once from the root, depth first, and stores the row interval of each string of 7
 * or 8 letters under its base-4 code; walk then sets a root iterator from one entry in place of
 * the steps down.
 */
#include "index/RootPrefixes.h"

#include <limits>

using namespace seqan;

RootPrefixes::RootPrefixes(TIndexIt const & root) : index_(&container(root))
{
    // Interval ends must fit 32 bits; otherwise the table stays empty and belongsTo says false.
    if (length(indexSA(*index_)) >= std::numeric_limits<uint32_t>::max())
        return;
    // 65536 + 16384 entries, empty until fill reaches their strings.
    intervals_.resize((size_t(1) << (2 * LETTERS)) + (size_t(1) << (2 * FEWEST)));
    fill(root, 0, 0);
}

void RootPrefixes::fill(TIndexIt const & it, unsigned depth, size_t code)
{
    auto const & range = value(it).range;
    Interval_s const interval{static_cast<uint32_t>(range.i1), static_cast<uint32_t>(range.i2)};
    if (depth == FEWEST)
        intervals_[(size_t(1) << (2 * LETTERS)) + code] = interval;
    if (depth == LETTERS)
    {
        intervals_[code] = interval;
        return;
    }
    if (isLeaf(it))
        return;
    for (unsigned letter = 0; letter < ValueSize<Dna>::VALUE; ++letter)
    {
        TIndexIt child = it;
        if (goDown(child, Dna(letter)))
            fill(child, depth + 1, code * ValueSize<Dna>::VALUE + letter);
    }
}

// ACGTACG has code 1734, so its entry is 65536 + 1734 = 67270; fill builds codes the same way.
size_t RootPrefixes::entryOf(String<Dna> const & segment, unsigned letters)
{
    size_t code = 0;
    for (unsigned i = 0; i < letters; ++i)
        code = code * ValueSize<Dna>::VALUE + ordValue(segment[i]);
    return letters == LETTERS ? code : (size_t(1) << (2 * LETTERS)) + code;
}

void RootPrefixes::prefetch(String<Dna> const & segment) const
{
    __builtin_prefetch(intervals_.data() + entryOf(segment, lettersOf(segment)));
}

bool RootPrefixes::walk(TIndexIt & root, String<Dna> const & segment) const
{
    unsigned const letters = lettersOf(segment);
    Interval_s const & found = intervals_[entryOf(segment, letters)];
    if (found.begin >= found.end)
        return false;
    // The interval is replaced, while the depth is added to the root's own.
    auto & vertex = value(root);
    vertex.range = Pair<TIndexSize>(found.begin, found.end);
    vertex.smaller = 0;
    vertex.lastChar = segment[letters - 1];
    vertex.repLen += letters;
    return true;
}
