/*
 * Carries out a search from opened index to committed output, in one of four ways. An unsharded
 * index is searched straight into the final output. A share of a run writes one section of partial
 * output per shard, and a later merge checks the sections and turns them into final output. A
 * sharded index searched in one process takes both steps, with a temporary file between them. The
 * sections carry a description of the run, made by reading all the patterns before any search, so
 * the pattern input must be readable more than once.
 */
#include "find/FindRuns.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Errors.h"
#include "find/BatchSearch.h"
#include "find/FinalOutput.h"
#include "output/PartialOutput.h"
#include "search/OpenedIndex.h"
#include "UsableProcessors.h"

using namespace seqan;
namespace fs = std::filesystem;

namespace {

// The number of patterns and the identity of the whole pattern input.
void describePatterns(FindOptions_s const & options, PartialRun_s & run)
{
    // The tab and newline keep field borders in the hash: without them a pattern named ab with
    // letters C would add the same bytes as one named a with letters bC.
    IdentityHash hash;
    run.patterns = 0;
    visitPatterns(options, [&](std::string const & name, String<char> const & letters, String<char> const & qualities) {
        hash.add(name);
        hash.add("\t", 1);
        hash.add(toCString(letters), length(letters));
        hash.add("\t", 1);
        hash.add(toCString(qualities), length(qualities));
        hash.add("\n", 1);
        ++run.patterns;
    });
    run.patternSet = hash.text();
}

// Searches one shard for the patterns of the chunk, as a section of partial output.
void searchShard(std::ostream & out, FindOptions_s const & options, IndexShards_s const & shards, PartialRun_s const & run,
                 uint64_t shard, uint64_t chunk, bool firstPass)
{
    OpenedIndex_s searched;
    openIndex(searched, shards.base(options.indexBase, shard));
    // Shards are numbered from 1 and the table from 0, hence shard - 1. The pair holds the shard's
    // first record and its record count; the count must agree with the opened index before
    // firstRecord is used to place its hits.
    if (searched.records.records.size() != shards.shardRecords[shard - 1].second)
        throw ProgramError(damagedIndexMessage(shards.base(options.indexBase, shard)));
    placeRandomReadTables(searched, options.copyIndex, options.collapseIndex, threadsOrEvery(options.threads));
    PartialWriter writer(out, run, shard, chunk);
    uint64_t const firstRecord = shards.shardRecords[shard - 1].first;
    // The chunk is cut from the pattern count that describePatterns found, so every shard searches
    // the same range for a given chunk.
    auto const range = chunkPatterns(run.patterns, run.chunks, chunk);
    // A partial output holds each hit's alignment, which the merge checks, whatever the format.
    FindOptions_s aligned = options;
    aligned.settings.alignments = true;
    BatchCounts_s const counts = searchInBatches(
        searched, aligned, out,
        [&](uint64_t number, SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits) {
            writer.write(number, pattern, hits, firstRecord);
        },
        BatchPass_s{range.first, range.second, firstPass});
    // Clearing errno keeps the code of some earlier, unrelated call from being reported as the
    // cause of a failed write.
    errno = 0;
    writer.finish();
    if (!out)
        throw ProgramError("cannot write the results to " + outputName(options.outputPath) + ": " + lastWriteCause());
    // Only a share reports here. A sharded run in one process reports once after its merge;
    // otherwise 100 patterns over 3 shards would give three lines of 100 patterns each.
    if (options.partial())
        reportSummary(options, counts.searched, counts.unmatched, counts.hits, counts.started);
}

// Checks that the sections make one whole run of this index.
void checkWhole(std::vector<PartialSection_s> & sections, IndexShards_s const & shards)
{
    std::string cause;
    if (!checkSectionsWhole(sections, shards.identity, shards.shardRecords, cause))
        throw ProgramError(cause);
}

// Commits only after the whole merge has succeeded: a throw before that leaves the output files
// without their final names.
void mergeInto(FinalOutput & output, std::vector<PartialSection_s> const & sections, IndexShards_s const & shards)
{
    std::string cause;
    if (!mergePartialSections(
            sections, shards.records, shards.shardRecords,
            [&](SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits) { output.write(pattern, hits); },
            cause))
        throw ProgramError(cause);
    output.commit();
}

PartialRun_s describeRun(FindOptions_s const & options, IndexShards_s const & shards)
{
    // This must precede describePatterns, which would read standard input to its end and leave
    // nothing for the search. A -p pattern is not affected, whatever its value.
    for (auto const & source : options.patternSources)
        if (source.first == 'f' && std::strcmp(source.second, "-") == 0)
            throw UsageError("the patterns are read more than once over a sharded index or with --shard or --chunk: "
                       "give them as a file, not as standard input");
    PartialRun_s run;
    run.index = shards.identity;
    run.shards = shards.shardRecords.size();
    // Without --chunk the run counts as one chunk, which matches the chunk number 1 that the
    // callers pass to searchShard.
    run.chunks = options.chunks == 0 ? 1 : options.chunks;
    run.k = options.settings.k;
    run.strand = options.settings.forward && options.settings.reverse ? "both" : options.settings.forward ? "plus" : "minus";
    run.all = options.settings.allStretches;
    run.command = options.runCommand;
    describePatterns(options, run);
    return run;
}

}  // namespace

// A share of a run (--shard, --chunk): its shards for its chunk as partial output.
void searchShare(FindOptions_s const & options, IndexShards_s const & shards)
{
    // Checked before describeRun, so a wrong shard number is refused without reading the patterns.
    // With 4 shards, 4 passes and 5 is refused.
    for (uint64_t shard : options.shards)
        if (shard > shards.shardRecords.size())
            throw UsageError("--shard " + std::to_string(shard) + ": the index under " + options.indexBase + " has " +
                       std::to_string(shards.shardRecords.size()) + " shard(s)");
    PartialRun_s const run = describeRun(options, shards);
    std::vector<uint64_t> searched = options.shards;
    // The condition tests options.shards, not searched: searched grows in the loop, and testing it
    // for emptiness would stop after the first shard.
    for (uint64_t shard = 1; options.shards.empty() && shard <= run.shards; ++shard)
        searched.push_back(shard);
    OutputTarget_s target;
    std::ostream & out = openOutput(target, options.outputPath);
    // The first pass is the first one made, not shard 1: for shards 3 and 5, shard 3 gives the
    // warnings and shard 5 stays silent.
    for (size_t i = 0; i < searched.size(); ++i)
        searchShard(out, options, shards, run, searched[i], options.chunk == 0 ? 1 : options.chunk, i == 0);
    commitOutputs({{&target, options.outputPath}});
}

namespace {

// Where the shards' results wait for their merge: beside the output file, or in the temporary folder.
std::string shardResultsPath(char const * outputPath)
{
    // A bare name such as hits.tsv has an empty parent path; making it absolute first yields the
    // current folder.
    fs::path const folder = outputPath != nullptr ? fs::absolute(outputPath).parent_path()
                                                   : fs::temp_directory_path();
    // The process id keeps runs going on at the same time in one folder from sharing a file.
    return (folder / ("vantu-find-shards" + std::to_string(getpid()))).string();
}

}  // namespace

// A sharded index searched shard by shard in this process, then merged.
void searchShardedIndex(FindOptions_s const & options, IndexShards_s const & shards, std::string const & programLine)
{
    auto const started = std::chrono::steady_clock::now();
    refuseSamPastPositions(options, shards.records);
    refuseSamDuplicateNames(options, shards.records);
    PartialRun_s const run = describeRun(options, shards);
    // Opened before the search, so an output path that cannot be written stops the run before the
    // shards are searched.
    FinalOutput output(options, shards.records, programLine);
    std::string cause;
    OutputTarget_s shardResults;  // removed with the run, whether it succeeds or fails
    if (!openOutputTarget(shardResults, shardResultsPath(options.outputPath), cause))
        throw ProgramError("cannot write the results of the shards before their merge: " + cause);
    for (uint64_t shard = 1; shard <= run.shards; ++shard)
        searchShard(*shardResults.stream, options, shards, run, shard, 1, shard == 1);
    // The sections are read back by path below, so the stream must be finished first. The file is
    // read under its temporary name and never committed.
    if (!finishOutputTarget(shardResults, cause))
        throw ProgramError("cannot write the results of the shards before their merge to " + shardResults.temporary + ": " +
             cause);
    std::vector<PartialSection_s> sections;
    if (!findPartialSections({shardResults.temporary}, sections, cause))
        throw ProgramError(cause);
    checkWhole(sections, shards);
    mergeInto(output, sections, shards);
    output.reportSummary(started);
    noteCompleteLinearRecords(options, shards.records);
}

void mergeShares(FindOptions_s const & options)
{
    auto const started = std::chrono::steady_clock::now();
    IndexShards_s const shards = describeIndex(options.indexBase);
    std::vector<PartialSection_s> sections;
    std::string cause;
    if (!findPartialSections(options.partialPaths, sections, cause))
        throw ProgramError(cause);
    checkWhole(sections, shards);
    refuseSamPastPositions(options, shards.records);
    refuseSamDuplicateNames(options, shards.records);
    // The program line comes from the first section, so the header tells the command that
    // searched, not the one that merges.
    FinalOutput output(options, shards.records, sections.front().run.command);
    mergeInto(output, sections, shards);
    output.reportSummary(started);
}


// One index searched as a whole, the results written as they come.
void searchWholeIndex(FindOptions_s const & options, std::string const & programLine)
{
    // Declared before output, which keeps a reference to searched.records and so must be destroyed
    // first.
    OpenedIndex_s searched;
    openIndex(searched, options.indexBase);
    refuseSamPastPositions(options, searched.records);
    refuseSamDuplicateNames(options, searched.records);
    placeRandomReadTables(searched, options.copyIndex, options.collapseIndex, threadsOrEvery(options.threads));
    FinalOutput output(options, searched.records, programLine);
    BatchCounts_s const counts = searchInBatches(
        searched, options, output.stream(),
        [&](uint64_t, SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits) { output.write(pattern, hits); });
    // Committing before the summary means that a failed commit throws and no success is reported.
    output.commit();
    reportSummary(options, counts.searched, counts.unmatched, counts.hits, counts.started);
    noteCompleteLinearRecords(options, searched.records);
}

