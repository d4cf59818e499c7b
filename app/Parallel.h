// The one way the programs spread independent work over threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Calls work(i) for every i below count, on up to `threads` threads (the
// calling one among them), each taking the next i not yet taken; returns
// once every call has. work must not throw: it keeps its failures for the
// caller to report after the join.
template <typename TWork>
void parallelFor(size_t count, unsigned threads, TWork const & work)
{
    std::atomic<size_t> next(0);
    auto const share = [&]() {
        for (size_t i; (i = next++) < count;)
            work(i);
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < count; ++t)
        helpers.emplace_back(share);
    share();
    for (std::thread & helper : helpers)
        helper.join();
}
