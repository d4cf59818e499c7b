// The bounds of the numbers the programs and the Python module take, in one
// place, so that a setting either accepts takes the same values in both.
#pragma once

#include <cstdint>
#include <string>

// Edits a pattern may have: the core keeps edit counts in 16 bits, with room
// above the bound for its "more than the bound" marks.
inline constexpr uint64_t MOST_EDITS = 65533;
// Edits a primer may have, and letters its 3' end must match exactly in:
// primers are short.
inline constexpr uint64_t MOST_PRIMER_EDITS = 1000;
// Concrete readings one degenerate pattern may expand to.
inline constexpr uint64_t MOST_READINGS = 1000000;
// Threads a run may start (0 asks for every processor the process may use).
inline constexpr uint64_t MOST_THREADS = 1024;
// Patterns a batch may hold.
inline constexpr uint64_t MOST_BATCH = 10000000;

// The one wording of a whole number out of bounds: `shown` is the value as
// the caller was given it ("'x'" from a command line, the number from Python).
inline std::string outOfBoundsMessage(std::string const & name, uint64_t low, uint64_t high, std::string const & shown)
{
    return name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
           shown;
}
