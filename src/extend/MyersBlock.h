// The step of Myers' bit-parallel edit distance, shared by the core's
// right extension, the verification of candidate stretches and the passes
// of every end.
#pragma once

#include <cstdint>

// One 64-row block of the bit-vectors (pattern rows, text columns):
// advances the block's vertical deltas by one text letter, given the
// horizontal delta entering its top row (-1, 0 or +1), and returns the one
// leaving the row marked by `last`. Without branches: the deltas in and out
// follow the text, and a mispredicted test per letter cost more than the
// few instructions it saved (100 letters, k = 4: 1.23 s against 1.03 s of
// CPU for 100,000 patterns).
inline int advanceBlock(uint64_t & plusV, uint64_t & minusV, uint64_t equal, int deltaIn, uint64_t last)
{
    uint64_t const crossV = equal | minusV;
    uint64_t const inMinus = deltaIn < 0 ? 1 : 0;
    equal |= inMinus;
    uint64_t const crossH = (((equal & plusV) + plusV) ^ plusV) | equal;
    uint64_t plusH = minusV | ~(crossH | plusV);
    uint64_t minusH = plusV & crossH;
    int const deltaOut = int((plusH & last) != 0) - int((minusH & last) != 0);
    plusH = (plusH << 1) | (deltaIn > 0 ? 1 : 0);
    minusH = (minusH << 1) | inMinus;
    plusV = minusH | ~(crossV | plusH);
    minusV = plusH & crossV;
    return deltaOut;
}
