// Writes the hits of each pattern, in the order given, as TSV, BED6, SAM or BAM.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Hit.h"
#include "index/RecordTable.h"

enum class HitFormat
{
    Tsv,
    Bed,
    Sam,
    Bam
};

struct SearchedPattern_s
{
    std::string name;
    std::string letters;    // as read: A, C, G, T and IUPAC codes
    std::string qualities;  // from FASTQ, one per letter; else empty
};

// How sure the best of a pattern's hits is, as aligners say it in SAM.
struct MappingQuality_s
{
    size_t primary = 0;    // the best hit: smallest distance, then first in output order
    uint16_t best = 0;     // its distance
    int others = -1;       // smallest distance of the other hits, -1 without any
    size_t bestCount = 0;  // hits at the best distance
    size_t nextCount = 0;  // hits at the next distance found
    // 0 when several hits share the best distance; 60 when no other hit was
    // found; else 20 for every edit the next hits have more, less ten times
    // the decimal logarithm of their number, from 1 to 60.
    uint8_t mapq = 0;
};

// For a pattern with at least one hit.
MappingQuality_s mappingQualityOf(std::vector<Hit_s> const & hits);

// SAM's MD tag of an alignment: the reference letters where the read does
// not match (a degenerate read letter matches the bases it stands for, and
// N in the reference nothing), deleted letters after '^'.
std::string mismatchString(std::vector<CigarOp_s> const & cigar, std::string const & reference,
                           std::string const & read);

// The first record longer than SAM and BAM positions hold (2^31 - 1), or null.
SequenceRecord_s const * recordPastSamPositions(RecordTable_s const & records);

class HitWriter
{
public:
    // The format's header, if it has one, is written before the first
    // results; SAM and BAM name the records of the table and the program line.
    HitWriter(HitFormat format, std::ostream & out, RecordTable_s const & records, std::string const & programLine);
    ~HitWriter();

    // All hits of one pattern; in SAM and BAM a pattern without hits is
    // written as unmapped.
    void write(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits);
    // Ends the output; true when every byte reached the stream.
    bool finish();

private:
    void writeHeaderOnce();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string programLine_;
    bool headerWritten_ = false;
};
