// The parts a check of a whole index is cut into, run side by side on
// threads of the index's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "UsableProcessors.h"

// Runs part(p) for p in 0 .. parts - 1, each on a thread of its own but
// the first; true when every part is.
inline bool allPartsHold(unsigned parts, std::function<bool(unsigned)> const & part)
{
    std::vector<char> held(parts, 0);
    std::vector<std::thread> helpers;
    for (unsigned p = 1; p < parts; ++p)
    {
        try
        {
            helpers.emplace_back([&, p]() { held[p] = part(p); });
        }
        catch (std::system_error const &)
        {
            held[p] = part(p);  // no thread to be had: this one does it
        }
    }
    held[0] = part(0);
    for (std::thread & helper : helpers)
        helper.join();
    return std::all_of(held.begin(), held.end(), [](char h) { return h != 0; });
}

unsigned const MOST_PARTS = 256;

// As many parts as processors, but a part of at least a million letters.
inline unsigned checkParts(uint64_t letters)
{
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(usableProcessors(), letters >> 20)));
}
