// The fuzzers' one way to fail: a check that aborts, naming what did not hold.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzztargets {

inline void require(bool condition, char const * what)
{
    if (!condition)
    {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace fuzztargets
