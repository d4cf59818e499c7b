// What a run of vantu-find is asked to do, as its command line says it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "output/HitWriter.h"
#include "search/Hit.h"

struct FindOptions_s
{
    char const * indexBase = nullptr;
    // Every -f and -p, in command-line order: 'f' or 'p' and its value.
    std::vector<std::pair<char, char const *> > patternSources;
    bool formatGiven = false;
    char const * outputPath = nullptr;
    FindSettings_s settings;
    HitFormat format = HitFormat::Tsv;
    unsigned threads = 0;  // 0: every processor the process may use
    size_t batchSize = 4096;
    uint64_t maxMemory = 0;  // the budget beyond the mapped index; 0: defaultMemoryBudget()
    bool collapseIndex = false;  // the page cache under those tables put into 2 MB pages
    bool copyIndex = false;  // the tables read at random copied out of the page cache
    uint64_t maxPatternLength = 100000000;
    bool strict = false;  // refuse patterns shorter than k + 2 instead of warning
    bool quiet = false;
    uint64_t maxReadings = 256;  // concrete readings of a degenerate pattern
    char const * unmatchedPath = nullptr;
    char const * countsPath = nullptr;  // hits of each pattern by distance, places and records
    std::string readGroup;              // the @RG header line, tabs real
    // A share of a distributed run, written as a partial output: the shards
    // searched (from 1; empty: every one) and the chunk of the patterns (0: all).
    std::vector<uint64_t> shards;
    uint64_t chunk = 0;
    uint64_t chunks = 0;
    bool merge = false;  // merge the partial outputs named as arguments
    std::vector<std::string> partialPaths;
    std::string runCommand;  // the command line without --shard, --chunk and -o, for SAM's @PG line

    bool partial() const { return chunks > 0 || !shards.empty(); }
};
