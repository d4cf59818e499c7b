// The candidate record passed between the search stages, its edit-kind bits
// and the fingerprint of its index position.
#pragma once

#include <cstdint>
#include <functional>

#include "index/IndexTypes.h"
#include "TextPath.h"

// Edit kinds, one bit each.
const uint8_t ERR_INSERTION = 1;     // text letter without pattern letter
const uint8_t ERR_DELETION = 2;      // pattern letter without text letter
const uint8_t ERR_SUBSTITUTION = 4;  // pattern letter against another text letter
const uint8_t ERR_ALL = 7;

namespace candidate {

struct Candidate_s
{
    // Edit kinds a segment search may place at the first position of its segment.
    uint8_t firstErrMask;
    TIndexIt indexIt;
    uint64_t textPos;  // for a vertex of one row known by its text position, else NO_TEXT_POS
};

inline Candidate_s makeCandidate(TIndexIt const & indexIt, uint8_t firstErrMask, uint64_t textPos = NO_TEXT_POS)
{
    Candidate_s c;
    c.firstErrMask = firstErrMask;
    c.indexIt = indexIt;
    c.textPos = textPos;
    return c;
}

// The seeds of one pattern: for each start segment s, one list per run length j.
typedef seqan::String<Candidate_s> TCandidateList;
typedef seqan::String<TCandidateList> TSeedLists;
typedef seqan::String<TSeedLists> TCandidateTable;

}  // namespace candidate

// Identifies the index vertex of a candidate: its interval and depth, or for
// a vertex known by its text position, that position (and no interval end).
struct CandidateFingerPrint_s
{
    uint64_t rangeBegin;
    uint64_t rangeEnd;
    uint64_t repLen;
};

inline CandidateFingerPrint_s fingerPrintOf(candidate::Candidate_s const & c)
{
    CandidateFingerPrint_s f;
    bool const held = isHeldByPosition(c.textPos);
    f.rangeBegin = held ? c.textPos : seqan::value(c.indexIt).range.i1;
    f.rangeEnd = held ? NO_TEXT_POS : normalisedRangeEnd(c.indexIt);
    f.repLen = seqan::value(c.indexIt).repLen;
    return f;
}

inline bool operator==(CandidateFingerPrint_s const & a, CandidateFingerPrint_s const & b)
{
    return a.rangeBegin == b.rangeBegin && a.rangeEnd == b.rangeEnd && a.repLen == b.repLen;
}

namespace std {
template <>
struct hash<CandidateFingerPrint_s>
{
    size_t operator()(CandidateFingerPrint_s const & f) const
    {
        return f.rangeBegin ^ f.rangeEnd ^ (f.repLen << 2);
    }
};
}  // namespace std
