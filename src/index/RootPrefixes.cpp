/*
 * Precomputes the suffix-array intervals of strings of LETTERS bases, so that a search can start
 * below the root with one look-up. The constructor fills the table by recursive descent, and walk
 * moves a root iterator to the interval stored for a segment.
 */
#include "index/RootPrefixes.h"

#include <limits>

using namespace seqan;

RootPrefixes::RootPrefixes(TIndexIt const & root) : index_(&container(root))
{
    // Rows are stored in 32 bits; a larger index leaves the table empty, and walk must not be
    // called then.
    if (length(indexSA(*index_)) >= std::numeric_limits<uint32_t>::max())
        return;
    intervals_.resize(size_t(1) << (2 * LETTERS));
    fill(root, 0, 0);
}

void RootPrefixes::fill(TIndexIt const & it, unsigned depth, size_t code)
{
    // Tested before isLeaf: a leaf at full depth still has an interval to store.
    if (depth == LETTERS)
    {
        auto const & range = value(it).range;
        intervals_[code] = Interval_s{static_cast<uint32_t>(range.i1), static_cast<uint32_t>(range.i2)};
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

size_t RootPrefixes::codeOf(String<Dna> const & segment)
{
    size_t code = 0;
    // Numbers the segment in base 4, first letter highest, as fill does: GT gives 2 * 4 + 3 = 11.
    for (unsigned i = 0; i < LETTERS; ++i)
        code = code * ValueSize<Dna>::VALUE + ordValue(segment[i]);
    return code;
}

void RootPrefixes::prefetch(String<Dna> const & segment) const
{
    __builtin_prefetch(intervals_.data() + codeOf(segment));
}

bool RootPrefixes::walk(TIndexIt & root, String<Dna> const & segment) const
{
    Interval_s const & found = intervals_[codeOf(segment)];
    if (found.begin >= found.end)
        return false;
    auto & vertex = value(root);
    vertex.range = Pair<TIndexSize>(found.begin, found.end);
    vertex.smaller = 0;
    vertex.lastChar = segment[LETTERS - 1];
    vertex.repLen += LETTERS;
    return true;
}
