// The records an index was built from, kept beside it in BASE.records: each
// record's name and place in the joined text, and the runs of letters that
// were not A, C, G, T or U in the sequence file (indexed as A).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SequenceRecord_s
{
    std::string name;    // first word of the header
    std::string header;  // the whole header line
    uint64_t start = 0;  // in the joined text
    uint64_t length = 0;
    bool circular = false;  // its end joins its start: hits may run across that origin
};

// A run of letters that were not A, C, G, T or U, in joined-text positions.
struct MaskedRun_s
{
    uint64_t start = 0;
    uint64_t length = 0;
};

struct RecordTable_s
{
    std::vector<SequenceRecord_s> records;
    std::vector<MaskedRun_s> masked;  // in increasing order, never touching
};

std::string const RECORD_TABLE_SUFFIX = ".records";

// A whole number written in decimal digits only: no sign, space or wrap past 2^64.
bool parseCount(std::string const & text, uint64_t & value);

// A record's name: the first word of its header, as SAM tools use it.
std::string firstWord(std::string const & header);

// Adds one record read from the sequence file, placed after the previous ones.
void addRecord(RecordTable_s & table, std::string const & header, char const * letters, uint64_t length);

// Whether a FASTA header marks its record circular, as assemblers and NCBI
// write it: circular=true (or yes, y, 1), [topology=circular],
// suggestCircular=yes; any case, with or without brackets.
bool headerSaysCircular(std::string const & header);

// Whether a header calls its record a complete genome, chromosome, plasmid
// or sequence: such a record may be circular.
bool headerLooksComplete(std::string const & header);

// A note on the records whose header calls them complete but that are not
// circular, as origin-crossing hits of theirs are not found; empty when
// there are none.
std::string completeLinearNote(RecordTable_s const & table);

// Letters not A, C, G, T or U, counted over the whole table.
uint64_t maskedLetterCount(RecordTable_s const & table);

bool writeRecordTable(RecordTable_s const & table, std::string const & path);

// Reads BASE.records; without that file the whole text of textLength letters
// is one record named after BASE's file name. False when the file exists but
// does not describe a text of textLength letters.
bool loadRecordTable(RecordTable_s & table, std::string const & base, uint64_t textLength);

// The record holding joined-text position pos (records must cover it).
size_t recordAt(RecordTable_s const & table, uint64_t pos);

// The masked runs that overlap [begin, end), as a range of indexes.
std::pair<size_t, size_t> maskedRunsWithin(RecordTable_s const & table, uint64_t begin, uint64_t end);
