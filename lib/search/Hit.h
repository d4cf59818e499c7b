// One hit of a pattern as vantu-find reports it, in record coordinates.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A pattern as read, before its letters are searched.
struct SearchedPattern_s
{
    std::string name;
    std::string letters;    // as read: A, C, G, T and IUPAC codes
    std::string qualities;  // from FASTQ, one per letter; else empty
};

struct CigarOp_s
{
    char operation;  // M, I or D, as in SAM
    uint32_t count;
};

struct Hit_s
{
    uint32_t record = 0;  // index in the record table
    uint64_t start = 0;   // in the record, 0-based
    uint64_t end = 0;     // exclusive
    char strand = '+';
    uint16_t distance = 0;  // edit distance of the stretch against the pattern
    std::string stretch;    // the text's letters read on the hit's strand; N where the file had no A, C, G, T or U
    std::vector<CigarOp_s> cigar;  // the searched sequence (pattern, or its reverse complement on '-') against the forward text
    uint32_t reading = 0;          // the reading of a degenerate pattern the distance is taken against
};

// The alignment as SAM writes it: "20M1I2M".
inline std::string cigarText(std::vector<CigarOp_s> const & cigar)
{
    std::string text;
    for (CigarOp_s const & op : cigar)
        text += std::to_string(op.count) + op.operation;
    return text;
}

// Letters read on the other strand, IUPAC codes included; N stays N.
inline std::string reverseComplementLetters(std::string const & letters)
{
    static char const from[] = "ACGTRYSWKMBDHVN";
    static char const to[] = "TGCAYRSWMKVHDBN";
    std::string out(letters.rbegin(), letters.rend());
    for (char & c : out)
        for (size_t i = 0; from[i] != '\0'; ++i)
            if (c == from[i])
            {
                c = to[i];
                break;
            }
    return out;
}

// A BED line's pieces of [start, end) in a record of `length` letters: the
// whole, or across a circular record's origin its end and then its start, so
// that every line lies within the record. An empty second piece is none.
inline std::array<std::pair<uint64_t, uint64_t>, 2> bedPieces(uint64_t start, uint64_t end, uint64_t length)
{
    uint64_t const first = std::min(end, length);
    return {{{start, first}, {0, end - first}}};
}

class RootPrefixes;
class CancelFlag;

struct FindSettings_s
{
    uint16_t k = 3;
    bool forward = true;
    bool reverse = true;
    bool allStretches = false;  // every stretch the search found, not one per place
    // Per place, every end where the pattern ends within k, with the leftmost
    // start of its smallest distance: the same for any index of the text.
    bool everyEnd = false;
    size_t maxHits = 1000000;   // per pattern and strand, as the search finds them
    // Each hit's alignment (its cigar), for the outputs that show it; the
    // distance alone is cheaper to find.
    bool alignments = true;
    // The table of the searched index's short strings, where the caller keeps
    // one (a search in another index does without).
    RootPrefixes const * rootPrefixes = nullptr;
    // Raised from outside, it stops the search with SearchCancelled (see SearchCancel.h).
    CancelFlag const * cancel = nullptr;
};
