// Pattern readers, the two search wrappers and the search driver.
#pragma once

#include <cstdint>
#include <functional>

#include "IndexTypes.h"

struct mySequence_s
{
    seqan::String<char> id;
    seqan::String<seqan::Dna> seq;
};

typedef seqan::String<mySequence_s> TPatternSet;

enum class SequenceFileStatus
{
    Ok,
    OpenFailed,  // missing, unreadable, not a file, or not a FASTA/FASTQ file
    ReadFailed   // a record could not be read
};

// Reads every record of a FASTA or FASTQ file, plain or gzip-compressed, in
// file order; onRecord receives each record's identifier and raw letters.
SequenceFileStatus readSequenceFile(char const * path,
                                    std::function<void(seqan::String<char> &, seqan::String<char> &)> const & onRecord);

void getPatternsFromCStr(char const * text, TPatternSet & patterns, bool verbose);
// Ends the process with status 1 when the file cannot be opened or read.
void getPatternsFromfasta(char const * path, TPatternSet & patterns, bool verbose);

void printPotentialOccurences_PatternSequences(char const * patternText, char const * indexBasePath, uint16_t k,
                                               bool verbose);
void printPotentialOccurences_PatternFasta(char const * fastaPath, char const * indexBasePath, uint16_t k, bool verbose);
// Opens the index and searches every pattern of the set; ends the process
// with status 1 when the index cannot be opened.
void shearchAndPrintPotentialOccurences_PatternString(TPatternSet & patterns, char const * indexBasePath, uint16_t k,
                                                      bool verbose);
