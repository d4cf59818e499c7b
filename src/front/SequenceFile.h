// The reader of FASTA and FASTQ files, plain or gzip, that every program
// reads its sequences with: each byte checked, each record's length bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <seqan/sequence.h>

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
    // FASTA records whose '>' stood inside a sequence line, as where files
    // without a final line end were joined: how many, the first one's line
    // and record. Each is read as a record all the same.
    uint64_t recordsInsideLines = 0;
    uint64_t firstInsideLine = 0;
    uint64_t firstInsideRecord = 0;
};

// The warning on such records, naming the first ("line 12 of the pattern
// file x.fa: a '>' inside a sequence line starts record 3 ..."); empty
// when there are none.
std::string recordsInsideLinesWarning(SequenceFileReport_s const & report, std::string const & file);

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
