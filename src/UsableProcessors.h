// The processors this process may run on, for the programs' default thread counts.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

inline unsigned usableProcessors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A thread count as the programs and the module take it: 0 is every
// processor this process may use.
inline unsigned threadsOrEvery(unsigned threads)
{
    return threads == 0 ? usableProcessors() : threads;
}
