// Writes the hits of each pattern, in the order given, as TSV, BED6, SAM or BAM.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "index/RecordTable.h"
#include "output/SamFields.h"
#include "search/Hit.h"

enum class HitFormat
{
    Tsv,
    Bed,
    Sam,
    Bam
};

class HitWriter
{
public:
    // The format's header, if it has one, is written before the first
    // results; SAM and BAM name the records of the table and the program line.
    // A read group (a whole @RG header line, fields split by tabs) is named
    // in the header and on every SAM and BAM record.
    HitWriter(HitFormat format, std::ostream & out, RecordTable_s const & records, std::string const & programLine,
              std::string const & readGroup = std::string());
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
    std::string readGroup_;
    bool headerWritten_ = false;
};
