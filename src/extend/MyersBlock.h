// The step of Myers' bit-parallel edit distance, shared by the core's
// right extension and the verification of candidate stretches.
#pragma once

#include <cstdint>

// One 64-row block of the bit-vectors (pattern rows, text columns):
// advances the block's vertical deltas by one text letter, given the
// horizontal delta entering its top row (-1, 0 or +1), and returns the one
// leaving the row marked by `last`.
inline int advanceBlock(uint64_t & plusV, uint64_t & minusV, uint64_t equal, int deltaIn, uint64_t last)
{
    uint64_t const crossV = equal | minusV;
    if (deltaIn < 0)
        equal |= 1;
    uint64_t const crossH = (((equal & plusV) + plusV) ^ plusV) | equal;
    uint64_t plusH = minusV | ~(crossH | plusV);
    uint64_t minusH = plusV & crossH;
    int const deltaOut = (plusH & last) ? 1 : (minusH & last) ? -1 : 0;
    plusH <<= 1;
    minusH <<= 1;
    if (deltaIn < 0)
        minusH |= 1;
    else if (deltaIn > 0)
        plusH |= 1;
    plusV = minusH | ~(crossV | plusH);
    minusV = plusH & crossV;
    return deltaOut;
}
