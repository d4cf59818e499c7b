// Partial outputs: the results of one shard of a sharded index for one chunk
// of the patterns, kept whole (pattern letters, qualities, every hit with its
// alignment) so that the partial outputs of all shards and chunks merge into
// exactly what one run over the whole index would write.
//
// A partial output is text made of sections; files of sections may be
// concatenated. A section is:
//   a header line: "#vantu-find-partial", the version 1, then key and value
//     pairs: index (identity of the index), shards, shard, patterns (count of
//     the whole pattern input), pattern-set (identity of that input), chunks,
//     chunk, first and end (the patterns of the chunk, by input number from 0,
//     end excluded), k, strand, all (0 or 1), command (the run's command line);
//   for every pattern of the chunk, in input order, a line
//     "P  number  name  letters  qualities" (qualities empty without FASTQ),
//     then one line per hit on the shard, in output order,
//     "H  record  start  end  strand  distance  stretch  CIGAR" (the record
//     numbered in the whole sequence file, from 0);
//   "#end" and the XXH3 sum (16 hexadecimal digits) of the section's bytes before that line.
// Fields are separated by tabs; a tab, line end or backslash in a name or the
// command is written as \t, \n, \r or \\.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "index/RecordTable.h"
#include "index/ShardManifest.h"
#include "output/HitWriter.h"
#include "search/Hit.h"

// What a partial output was searched for: all sections of a merge agree on it
// (the command aside, which may differ in threads and the like).
struct PartialRun_s
{
    std::string index;       // identity of the index searched
    uint64_t shards = 1;     // of the index
    uint64_t patterns = 0;   // in the whole pattern input
    std::string patternSet;  // identity of the whole pattern input
    uint64_t chunks = 1;     // the patterns were cut into
    uint16_t k = 0;
    std::string strand;  // both, plus or minus
    bool all = false;
    std::string command;  // the run's command line, as SAM's @PG line gives it
};

struct PartialSection_s
{
    PartialRun_s run;
    uint64_t shard = 1;  // from 1
    uint64_t chunk = 1;  // from 1
    uint64_t firstPattern = 0;
    uint64_t endPattern = 0;
    std::string path;
    uint64_t offset = 0;  // of the header line in the file
};

// The patterns of chunk `chunk` (from 1) of `chunks`, by input number: [first, end).
std::pair<uint64_t, uint64_t> chunkPatterns(uint64_t patterns, uint64_t chunks, uint64_t chunk);

// Writes one section.
class PartialWriter
{
public:
    PartialWriter(std::ostream & out, PartialRun_s const & run, uint64_t shard, uint64_t chunk);
    // A pattern of the chunk with its hits on the shard; records are
    // renumbered by adding firstRecord (the shard's first record).
    void write(uint64_t number, SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits,
               uint64_t firstRecord);
    void finish();

private:
    void put(std::string const & line);

    std::ostream & out_;
    IdentityHash hash_;
    std::string line_;
};

// Finds every section of the files and checks each whole (its sum and header);
// false with the cause, naming the file, when one is not.
bool findPartialSections(std::vector<std::string> const & paths, std::vector<PartialSection_s> & sections,
                         std::string & cause);

// Checks that the sections make one whole run, each shard of each chunk once,
// of the index given (its identity and the record range of each shard), and
// puts them in chunk then shard order.
bool checkSectionsWhole(std::vector<PartialSection_s> & sections, std::string const & index,
                        std::vector<std::pair<uint64_t, uint64_t> > const & shardRecords, std::string & cause);

// Reads the sections (checked whole) chunk by chunk and gives each pattern,
// in input order, with the hits of all shards in output order. Every value is
// checked against the records (whole sequence file) and the run; false with
// the cause when one does not fit.
bool mergePartialSections(std::vector<PartialSection_s> const & sections, RecordTable_s const & records,
                          std::vector<std::pair<uint64_t, uint64_t> > const & shardRecords,
                          std::function<void(SearchedPattern_s const &, std::vector<Hit_s> const &)> const & merged,
                          std::string & cause);
