// What a SAM record says beside its alignment, worked out from the hits
// alone: the mapping quality, MD and NM, the pieces of an alignment across a
// circular origin, the read group, the positions SAM can hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/RecordTable.h"
#include "search/Hit.h"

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

// SAM's MD tag of an alignment: the reference letters where the read letter
// is not the same letter (a degenerate read letter and N count as
// differences, as samtools counts them), deleted letters after '^'.
std::string mismatchString(std::vector<CigarOp_s> const & cigar, std::string const & reference,
                           std::string const & read);

// SAM's NM of the same alignment: inserted and deleted letters, and the
// aligned letters that differ as MD counts them.
uint32_t literalDifferences(std::vector<CigarOp_s> const & cigar, std::string const & reference,
                            std::string const & read);

// One piece of an alignment cut where it crosses a circular record's origin:
// its reference letters from referenceBegin, and the read letters it aligns
// from queryBegin; those before and after are clipped.
struct AlignmentPiece_s
{
    std::vector<CigarOp_s> cigar;  // M, I and D only, starting and ending with M
    uint64_t referenceBegin = 0;   // within the whole alignment's reference letters
    uint64_t referenceLength = 0;
    uint64_t queryBegin = 0;
    uint64_t queryLength = 0;
};

// Cuts an alignment after its first `cut` reference letters; a piece that
// would align no letter is left out. Insertions next to the cut are clipped
// and deletions there dropped, so each piece starts and ends with a match.
std::vector<AlignmentPiece_s> cutAlignment(std::vector<CigarOp_s> const & cigar, uint64_t cut);

// A read group as -R takes it, in bwa's form: "@RG\tID:name\tSM:sample",
// tabs written as \t or given as they are. The header line with real tabs,
// or false with the cause.
bool readGroupLine(std::string const & given, std::string & line, std::string & cause);

// The ID field of a read group's header line.
std::string readGroupId(std::string const & line);

// The first record longer than SAM and BAM positions hold (2^31 - 1), or null.
SequenceRecord_s const * recordPastSamPositions(RecordTable_s const & records);
