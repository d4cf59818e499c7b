// An index as the search programs open it: one index and its record table,
// or the shards of a sharded one, each failure one message.
#pragma once

#include <string>

#include "index/IndexTypes.h"
#include "index/MappedFiles.h"
#include "index/RecordTable.h"
#include "index/ShardManifest.h"

// The index's files are mapped, not read: searches of one index share the
// page cache's copy, and a start copies nothing.
struct OpenedIndex_s
{
    TIndex index;
    RecordTable_s records;
    std::string base;    // as opened
    // The LF table of the text read backward, where the index has one and
    // the search asked for it: matches then extend to the right as well.
    TSearchLF reverse;
    bool hasReverse = false;
    MappedFiles mapped;  // declared last: gone before the index
};

// The one message of an index that proves damaged, at open or while searched.
std::string damagedIndexMessage(std::string const & base);

// Opens and checks the index under base with its record table; throws
// ProgramError saying what is missing or damaged. `withReverse`: the
// backward-read text's table too, where the index has one.
void openIndex(OpenedIndex_s & searched, std::string const & base, bool withReverse = false);

// The tables every step of a search reads at random, the transform's rank
// blocks, the marks of the rows with an SA sample and, where opened, the
// backward-read table's rank blocks, where they are mapped (views of the
// page cache): their bytes, and their mappings replaced by copies in memory
// over 2 MB pages (false, nothing changed past the tables already copied,
// when the memory is not had), on that many threads. The copy costs a pass
// over the tables (about 1.25 bytes a letter, 2.25 with the backward-read
// table) and repays that on long runs.
uint64_t randomReadBytes(OpenedIndex_s const & searched);
bool copyRandomReadTables(OpenedIndex_s & searched, unsigned threads);

// --copy-index: the same copy, or a ProgramError of one line (the run
// refused, the index as it was mapped) where it is more than the memory
// available now or cannot be had.
void copyIndexOrRefuse(OpenedIndex_s & searched, unsigned threads);

// --collapse-index: the page cache under the same tables put into 2 MB pages
// (MappedFiles::collapse), for this run and every later one, on that many
// threads. Advice only: never refuses the run. 0 once all are in large
// pages, else the kernel's errno of the first that is not.
int collapseRandomReadTables(OpenedIndex_s const & searched, unsigned threads);

// What a run asked for the tables read at random: --copy-index (taking the
// place of --collapse-index where both are given), --collapse-index, or neither.
void placeRandomReadTables(OpenedIndex_s & searched, bool copy, bool collapse, unsigned threads);

// Whether base names a sharded index (BASE.shards).
bool isShardedIndex(std::string const & base);

// The shard list (one shard for an ordinary index) and the record tables,
// without opening any index; throws FileError where there is no index,
// DamagedIndexError where it does not hold together.
IndexShards_s indexShards(std::string const & base);

// The same, for a search shared among jobs: an ordinary index must have its
// sums, which tell it from another.
IndexShards_s describeIndex(std::string const & base);
