// The search of a run's patterns over one index, in batches: read, searched
// on several threads and written in input order, memory bounded by the batch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <seqan/sequence.h>

#include "find/FindOptions.h"
#include "output/HitWriter.h"
#include "search/OpenedIndex.h"

// The results of one pattern (numbered in input order from 0) as they leave a batch.
using ResultSink = std::function<void(uint64_t, SearchedPattern_s const &, std::vector<Hit_s> const &)>;

// Every pattern of the run, in input order: each -f file's records, each -p.
using PatternVisitor =
    std::function<void(std::string const &, seqan::String<char> const &, seqan::String<char> const &)>;

struct InputProgress_s;

// Hands every pattern of the run to visit; with progress, says how much of
// the input is read. Throws ProgramError for an input that cannot be read.
void visitPatterns(FindOptions_s const & options, PatternVisitor const & visit, InputProgress_s * progress = nullptr);

// Which of the run's patterns a pass over one index searches.
struct BatchPass_s
{
    uint64_t first = 0;  // the patterns numbered from first to end (excluded), from 0
    uint64_t end = UINT64_MAX;
    bool firstPass = true;  // a later pass over another shard says no warning again
};

// What a pass found, for the summary.
struct BatchCounts_s
{
    size_t searched = 0;
    size_t unmatched = 0;
    size_t hits = 0;
    std::chrono::steady_clock::time_point started;
};

// Searches the pass's patterns in the index and hands each one's hits to the
// sink in input order, so the output is the same for any thread count;
// out is the stream the sink writes, checked after every batch. Throws
// ProgramError for a damaged index, a pattern with too many hits and the like.
BatchCounts_s searchInBatches(OpenedIndex_s & searched, FindOptions_s const & options, std::ostream & out,
                              ResultSink const & sink, BatchPass_s const & pass = BatchPass_s());
