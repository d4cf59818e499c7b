// The parts a check of a whole index is cut into, run side by side.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "Parallel.h"
#include "UsableProcessors.h"

// Runs part(p) for p in 0 .. parts - 1 side by side; true when every part
// holds.
inline bool allPartsHold(unsigned parts, std::function<bool(unsigned)> const & part)
{
    std::vector<char> held(parts, 0);
    parallelFor(parts, parts, [&](size_t p) { held[p] = part(static_cast<unsigned>(p)); });
    return std::all_of(held.begin(), held.end(), [](char h) { return h != 0; });
}

unsigned const MOST_PARTS = 256;

// As many parts as processors, but a part of at least a million letters.
inline unsigned checkParts(uint64_t letters)
{
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(usableProcessors(), letters >> 20)));
}
