// vantu-index's run: a sequence file indexed (whole or in shards) with its
// record table and sums, or an index checked whole; what it prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/IndexBuild.h"

// What a run is asked to do, as its command line says it.
struct IndexOptions_s
{
    char const * fastaPath = nullptr;
    char const * base = nullptr;
    bool verbose = false;
    bool check = false;
    uint64_t shardSize = 0;  // 0: one index of the whole file
    std::vector<std::string> circular;
    IndexBuildSettings_s settings;
};

// The whole run: the build and its records on standard output, or --check.
int runIndexing(IndexOptions_s const & options);
