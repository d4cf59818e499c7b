/*
 * Opens a mapped index with its record table, decides how the tables read at random are held in
 * memory, and describes an index's shards without opening them. openIndex has to come first: the
 * functions on random-read tables find each table's mapping by the address of its first byte. They
 * share one visitor, so that sizing, copying and collapsing cover the same tables. Failures to
 * open, describe or copy are thrown with a message naming the index, while a failed collapse only
 * returns an error number.
 */
#include "search/OpenedIndex.h"

#include <cerrno>
#include <filesystem>

#include "Errors.h"
#include "index/BothWays.h"
#include "index/IndexOpening.h"
#include "search/MemoryBudget.h"

using namespace seqan;
namespace fs = std::filesystem;

std::string damagedIndexMessage(std::string const & base)
{
    return "the index under " + base + " is damaged or incomplete; build it again with vantu-index";
}

void openIndex(OpenedIndex_s & searched, std::string const & base, bool withReverse)
{
    // Checked before any mapping, so that a mistyped base is reported as no index (ENOENT) and not
    // as a damaged one.
    if (!fs::exists(base + ".txt"))
        throw FileError("no index under " + base + " (" + base + ".txt is missing); build one with vantu-index", ENOENT);
    searched.base = base;
    // Settled before the mapping: the reverse table is passed on only if it was asked for and its
    // file exists. Without the file the search goes on with hasReverse false, which is no error.
    searched.hasReverse = withReverse && fs::exists(base + REVERSE_LF_SUFFIX + ".drv");
    if (!openMappedIndex(searched.index, searched.mapped, base, searched.hasReverse ? &searched.reverse : nullptr))
        throw DamagedIndexError(damagedIndexMessage(base));
    // Needs the index open already, since the table is checked against the length of its text.
    if (!loadRecordTable(searched.records, base, length(indexText(searched.index))))
        throw DamagedIndexError("the record table " + base + RECORD_TABLE_SUFFIX + " does not fit the index under " + base);
}

namespace {

template <typename TTables>
void const * firstByte(TTables const & tables)
{
    return begin(tables, Standard());
}

template <typename TVisit>
void visitRandomReadTables(OpenedIndex_s const & searched, TVisit && visit)
{
    auto const & marks = getFibre(getFibre(indexSA(searched.index), FibreSparseString()), FibreIndicators());
    auto const & blocks = indexLF(searched.index).bwt.blocks;
    visit(firstByte(blocks));
    visit(firstByte(marks.blocks));
    if (searched.hasReverse)  // the walks that extend to the right step in it as often
        visit(firstByte(searched.reverse.bwt.blocks));
}

}  // namespace

uint64_t randomReadBytes(OpenedIndex_s const & searched)
{
    uint64_t bytes = 0;
    visitRandomReadTables(searched, [&](void const * first) {
        // A table with no mapping adds nothing, as there is nothing to copy for it.
        if (MappedFiles::File const * file = searched.mapped.at(first))
            bytes += file->size;
    });
    return bytes;
}

bool copyRandomReadTables(OpenedIndex_s & searched, unsigned threads)
{
    bool copied = true;
    visitRandomReadTables(searched, [&](void const * first) {
        // The first failure stops further copies through the short circuit, while tables copied
        // before it stay copied. A table without a mapping counts as done.
        copied = copied && (searched.mapped.at(first) == nullptr || searched.mapped.copyInPlace(first, threads));
    });
    return copied;
}

void copyIndexOrRefuse(OpenedIndex_s & searched, unsigned threads)
{
    uint64_t const bytes = randomReadBytes(searched), available = availableMemory();
    // Compared before the first copy, so that a refusal here leaves each table as it was mapped.
    if (bytes > available)
        throw ProgramError("--copy-index: the rank tables of the index under " + searched.base + " take " +
                           memoryText(bytes) + ", more than the " + memoryText(available) +
                           " of memory available; search it without --copy-index");
    // The figure above is an estimate taken at one moment, so the copy can still fail after
    // passing it.
    if (!copyRandomReadTables(searched, threads))
        throw ProgramError("--copy-index: cannot have " + memoryText(bytes) + " of memory for the rank tables of the index under " +
                           searched.base + "; search it without --copy-index");
}

int collapseRandomReadTables(OpenedIndex_s const & searched, unsigned threads)
{
    int failed = 0;
    visitRandomReadTables(searched, [&](void const * first) {
        int const error = searched.mapped.at(first) == nullptr ? 0 : searched.mapped.collapse(first, threads);
        // Keeps the first error but goes on to the remaining tables, unlike the copy, as each
        // collapsed table helps by itself.
        if (failed == 0)
            failed = error;
    });
    return failed;
}

void placeRandomReadTables(OpenedIndex_s & searched, bool copy, bool collapse, unsigned threads)
{
    if (copy)
        copyIndexOrRefuse(searched, threads);
    else if (collapse)
        collapseRandomReadTables(searched, threads);
}

bool isShardedIndex(std::string const & base)
{
    return fs::exists(base + SHARD_MANIFEST_SUFFIX);
}

IndexShards_s indexShards(std::string const & base)
{
    IndexShards_s shards;
    std::string cause;
    if (describeIndexShards(shards, base, cause))
        return shards;
    // With neither a shard manifest nor a text file there is no index at all; if either exists,
    // the same cause is reported as damage.
    if (!isShardedIndex(base) && !fs::exists(base + ".txt"))
        throw FileError(cause, ENOENT);
    throw DamagedIndexError(cause);
}

IndexShards_s describeIndex(std::string const & base)
{
    IndexShards_s shards = indexShards(base);
    // An empty identity could not tell two indexes apart, so jobs sharing a search might mix
    // results of different ones.
    if (shards.identity.empty())
        throw ProgramError("the index under " + base + " has no " + base + ".sums to tell it from another; build it again with "
             "vantu-index to share its search");
    return shards;
}
