/*
 * Runs vantu-index: it either checks an index that is already there or builds one from a sequence
 * file, then prints what came of it. runIndexing picks the path. With check set it hands over to
 * checkIndex, which goes through the shards one by one and adds up their sizes; otherwise it first
 * refuses a sequence file that belongs to the index, then calls buildIndex and prints the record
 * table that comes back. Failures leave as exceptions, so a return of 0 means the whole run went
 * through.
 */
#include "indexing/IndexRun.h"

#include <filesystem>
#include <iostream>
#include <sstream>

#include "Errors.h"
#include "index/IndexSums.h"
#include "index/RecordTable.h"
#include "indexing/IndexParts.h"
#include "output/OutputClash.h"
#include "search/OpenedIndex.h"

namespace fs = std::filesystem;

namespace {

// Which records are circular and why; a record whose header calls it
// complete but that is not circular gets a note, as hits and products
// across its origin are not found.
void reportCircularRecords(BuiltIndex_s const & built)
{
    // A record marked by its header gets a suffix, one that is circular for another reason stands
    // by name alone, as in "plasmid, chrM (its header says so)".
    std::string circular;
    for (SequenceRecord_s const & record : built.records.records)
        if (record.circular)
            circular += (circular.empty() ? "" : ", ") + record.name +
                        (built.circularByHeader.count(record.name) > 0 ? " (its header says so)" : "");
    if (!circular.empty())
        std::cout << "circular records: " << circular << std::endl;
    std::string const note = completeLinearNote(built.records);
    if (!note.empty())
        std::cerr << "vantu-index: " << note << std::endl;
}

// Gigabytes of 10^9 bytes, not 2^30: two decimals from 1 GB up, three below, so 1530000000 gives
// "1.53 GB" and 45000000 gives "0.045 GB".
std::string decimalGigabytes(uint64_t bytes)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(bytes >= 1000000000 ? 2 : 3);
    text << static_cast<double>(bytes) / 1e9 << " GB";
    return text.str();
}

// vantu-index --check: every sum and every structure of every shard, then
// the records, the size and the kind of sums, as a start will find them.
int checkIndex(std::string const & base)
{
    IndexShards_s const shards = indexShards(base);
    // Shards are numbered from 1; an index that is not sharded goes through the same loop once.
    size_t const shardCount = shards.sharded ? shards.manifest.shards.size() : 1;
    uint64_t bytes = 0;
    size_t files = 0;
    std::string sums;
    bool startsAtOnce = true;
    for (size_t shard = 1; shard <= shardCount; ++shard)
    {
        std::string const shardBase = shards.base(base, shard);
        WholeIndexCheck_s const check = checkWholeIndex(shardBase);
        // With an error code a missing .txt does not throw a filesystem error here but is reported
        // below as a damaged index. The size in bytes serves as the number of letters the record
        // table has to fit.
        std::error_code ec;
        uint64_t const letters = fs::file_size(shardBase + ".txt", ec);
        RecordTable_s records;
        if (!check.whole || ec)
            throw DamagedIndexError(damagedIndexMessage(shardBase));
        if (!loadRecordTable(records, shardBase, letters))
            throw DamagedIndexError("the record table " + shardBase + RECORD_TABLE_SUFFIX +
                                      " does not fit the index under " + shardBase);
        bytes += check.bytes;
        files += check.files;
        // One shard whose structures were not checked is enough to make this false for the whole
        // index.
        startsAtOnce = startsAtOnce && check.structuresChecked;
        if (sums.empty() || check.sums.empty())
            sums = check.sums;
    }
    std::cout << "name\tstart\tlength" << std::endl;
    uint64_t letters = 0;
    std::string circular;
    for (SequenceRecord_s const & record : shards.records.records)
    {
        std::cout << record.name << "\t" << record.start << "\t" << record.length << std::endl;
        letters += record.length;
        if (record.circular)
            circular += (circular.empty() ? "" : ", ") + record.name;
    }
    if (!circular.empty())
        std::cout << "circular records: " << circular << std::endl;
    std::cout << "records: " << shards.records.records.size() << ", letters: " << letters << ", shards: " << shardCount
              << std::endl;
    std::cout << "index files: " << decimalGigabytes(bytes) << " in " << files << " files" << std::endl;
    if (sums.empty())
        std::cout << "sums: none; every search checks every structure at start" << std::endl;
    else if (startsAtOnce)
        std::cout << "sums: " << sums << ", structures checked when they were written; a search checks the sums at start"
                  << std::endl;
    else
        std::cout << "sums: " << sums << "; every search checks every structure at start (an index built again with "
                  << "this vantu-index checks only its sums)" << std::endl;
    // Reached only when no shard threw above, so the line speaks for all of them.
    std::cout << "the index under " << base << " is whole: every sum and every structure checked" << std::endl;
    return 0;
}

}  // namespace

int runIndexing(IndexOptions_s const & options)
{
    // A check needs only the base, so fastaPath may stay null for it; a build turns both into
    // strings and needs both set.
    if (options.check)
        return checkIndex(options.base);
    // Has to come before the build, which would overwrite its own input: with BASE "genome", the
    // sequence file "genome.txt" is refused.
    if (isFileOfIndex(options.base, options.fastaPath))
        throw ProgramError(std::string("the sequence file ") + options.fastaPath + " is a file of the index " +
                           options.base + ", which the build would replace; give another BASE");
    bool const verbose = options.verbose;
    // The values go by position, in the order of the fields of IndexRequest_s; a field added or
    // moved there has to be followed here.
    BuiltIndex_s const built = buildIndex(IndexRequest_s{options.fastaPath, options.base, options.settings, verbose,
                                                         options.shardSize, options.circular});
    RecordTable_s const & records = built.records;
    std::cout << "name\tstart\tlength" << std::endl;
    for (SequenceRecord_s const & record : records.records)
        std::cout << record.name << "\t" << record.start << "\t" << record.length << std::endl;
    std::cout << "letters other than A, C, G, T, U read as A: " << maskedLetterCount(records) << std::endl;
    reportCircularRecords(built);
    if (!built.uncheckedNote.empty())
        std::cerr << "vantu-index: " << built.uncheckedNote << std::endl;
    if (verbose)
        std::cerr << "done" << std::endl;
    return 0;
}

