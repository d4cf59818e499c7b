// Pattern readers, the two search wrappers and the search driver.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "index/IndexTypes.h"
#include "index/RootPrefixes.h"
#include "extend/AlignmentInFmi.h"

struct mySequence_s
{
    seqan::String<char> id;
    seqan::String<seqan::Dna> seq;
};

typedef seqan::String<mySequence_s> TPatternSet;

enum class SequenceFileStatus
{
    Ok,
    OpenFailed,       // missing, unreadable or not a file
    NotSequenceFile,  // content that is neither FASTA nor FASTQ (plain or gzip)
    TruncatedGzip,    // a gzip file cut short
    ReadFailed,       // a record could not be read
    UnreadableByte,   // a byte that has no place in FASTA or FASTQ text
    RecordTooLong     // a record longer than the limit given
};

// Where the reader stands: records begun (the last one is the one a failure
// names), lines passed, and the byte refused, if any.
struct SequenceFileReport_s
{
    uint64_t records = 0;
    uint64_t line = 1;
    int byte = -1;
    uint64_t bytesRead = 0;  // of the file as stored (compressed, for gzip), up to the record handed on
};

// What the refused byte of an UnreadableByte status is and where: "byte 0x01 on line 7 is not FASTA or FASTQ text".
std::string unreadableByteCause(SequenceFileReport_s const & report);

// What went wrong, for a status other than Ok and RecordTooLong, naming the
// file as `file` says ("the pattern file x.fa"): "cannot open the pattern
// file x.fa: it is a folder", "record 3 of the pattern file x.fa cannot be read: …".
std::string sequenceFileFailure(SequenceFileStatus status, SequenceFileReport_s const & report, std::string const & file,
                                char const * path);

// Whether the reader could not open the file at all (vantu's "opening" failures).
inline bool isOpenFailure(SequenceFileStatus status)
{
    return status == SequenceFileStatus::OpenFailed || status == SequenceFileStatus::NotSequenceFile;
}

// Reads every record of a FASTA or FASTQ file, plain or gzip-compressed, in
// file order; onRecord receives each record's identifier and raw letters.
// Stops at the first record that holds a byte other than text (control
// characters but tabs and line ends; anything past ASCII in letters), or
// whose identifier or letters pass maxRecordLength.
SequenceFileStatus readSequenceFile(char const * path,
                                    std::function<void(seqan::String<char> &, seqan::String<char> &)> const & onRecord,
                                    uint64_t maxRecordLength = UINT64_MAX, SequenceFileReport_s * report = nullptr);
// The same, with each record's quality line too (empty in FASTA).
SequenceFileStatus readSequenceFile(
    char const * path,
    std::function<void(seqan::String<char> &, seqan::String<char> &, seqan::String<char> &)> const & onRecord,
    uint64_t maxRecordLength = UINT64_MAX, SequenceFileReport_s * report = nullptr);

// The four stages of one pattern's search: every occurrence of the pattern
// (as read, not reversed) with at most k errors, added to the set. The root
// iterator's index is only read, so threads may share it, and the table of
// its short strings (optional: the same occurrences without).
void searchPatternOccurrences(TOccurrenceSet & occurrences, seqan::String<seqan::Dna> const & pattern,
                              TIndexIt const & rootIterator, uint16_t k, size_t maxOccurrences = SIZE_MAX,
                              RootPrefixes const * prefixes = nullptr);

// The same for several patterns, each into its own set (one per pattern):
// the walks from the root of a few patterns at a time go in turn together,
// and a pattern's occurrences are collected after those of the ones before.
void searchPatternsOccurrences(std::vector<TOccurrenceSet> & occurrences,
                               std::vector<seqan::String<seqan::Dna> > const & patterns, TIndexIt const & rootIterator,
                               uint16_t k, size_t maxOccurrences = SIZE_MAX, RootPrefixes const * prefixes = nullptr);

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
