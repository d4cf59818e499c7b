// The index of a sequence file, built as it is read: one index of the whole
// file, or shards of whole records listed in BASE.shards; nothing left under
// BASE when a build fails.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "index/IndexBuild.h"
#include "index/RecordTable.h"
#include "search/MemoryBudget.h"  // parseSize, usableMemory

struct IndexRequest_s
{
    std::string source;  // the sequence file, as named
    std::string base;
    IndexBuildSettings_s settings;
    bool verbose = false;
    uint64_t shardSize = 0;  // 0: one index of the whole file
    std::vector<std::string> circular;  // names of circular records, or "all"
};

struct BuiltIndex_s
{
    RecordTable_s records;                  // of the whole file
    std::set<std::string> circularByHeader;  // records whose header marked them circular
    std::string uncheckedNote;  // why the sums do not say the structures were checked, if they do not
};

// Reads the file and builds its index; throws ProgramError with the cause.
BuiltIndex_s buildIndexOfFile(IndexRequest_s const & request);

// The same, once the base and the temporary folder are checked and the
// base's folder made: what vantu-index and the Python module run.
BuiltIndex_s buildIndex(IndexRequest_s const & request);

// The line for a build that ran out of memory. Under an address-space limit
// (ulimit -v, as schedulers set) it is that limit that was hit, whatever the
// budget: the line names it and says to raise it, or, where a build of the
// text fits a budget below it, to give that budget. `unlimited` is the line
// without such a limit; letters are the text's, 0 while not yet known.
std::string outOfMemoryMessage(uint64_t letters, unsigned sampleEvery, std::string const & unlimited);

// Makes the folder of base when it is missing; throws when it cannot be
// written. Returns the folders it made, the deepest first.
std::vector<std::string> makeIndexFolder(std::string const & base);
// Removes those folders while they are empty, the deepest first.
void removeMadeFolders(std::vector<std::string> const & made);

