// Searching one pattern segment in the FM index from a candidate, exactly or
// with exactly one edit.
#pragma once

#include <vector>

#include "candidate/Candidate.h"
#include "index/IndexTypes.h"

namespace SegmentErrBrowse {

typedef seqan::String<candidate::Candidate_s> TCandidates;

// Exact walk of the segment, in place, from the candidate that has walked
// its first `walked` letters already; true when every letter was found.
bool exactSegmentIterate(candidate::Candidate_s & candidate, seqan::String<seqan::Dna> const & segment,
                         size_t walked = 0);
// Appends the candidate followed by the segment (its first `walked` letters
// walked already), when it occurs.
void filtrateExactSegment(TCandidates & candidates, candidate::Candidate_s candidate,
                          seqan::String<seqan::Dna> const & segment, size_t walked = 0);

// An exact walk of a segment from a candidate that has walked its first
// `walked` letters already; what it finds goes to `found`.
struct ExactWalk_s
{
    TCandidates * found;
    candidate::Candidate_s candidate;
    seqan::String<seqan::Dna> const * segment;
    size_t walked;
};
// Appends for each walk, in their order, what filtrateExactSegment appends.
// The walks are interleaved, one index step each per turn, and each prefetches
// the rank blocks of its next step: one walk's waits for the index overlap the
// others' instead of coming one after the other.
void filtrateExactSegmentsInTurn(std::vector<ExactWalk_s> const & walks);

// One edit at the segment position, then the rest of the segment matched
// exactly, from a vertex held by its row.
bool deletionErrIterate(TIndexIt & it, TSegmentIt const & segmentIt);
bool insertionErrIterate(TIndexIt & it, TSegmentIt const & segmentIt, seqan::Dna c);
bool substitutionErrIterate(TIndexIt & it, TSegmentIt const & segmentIt, seqan::Dna c);

// Every single edit of a set of kinds at one segment position, from a
// candidate held by its row.
void browseErr(TCandidates & candidates, candidate::Candidate_s const & candidate,
               TSegmentIt const & segmentIt, bool isLast);
void browseErrWoDeletion(TCandidates & candidates, candidate::Candidate_s const & candidate,
                         TSegmentIt const & segmentIt, bool isLast);
void browseErrWoInsertion(TCandidates & candidates, candidate::Candidate_s const & candidate,
                          TSegmentIt const & segmentIt, bool isLast);
// One inserted letter after a segment the candidate has already matched.
void browseLastInsertion(TCandidates & candidates, candidate::Candidate_s const & candidate);

// Every way to match the segment with exactly one edit.
void filtrateSegmentWithError(TCandidates & candidates, candidate::Candidate_s const & candidate,
                              seqan::String<seqan::Dna> const & segment);
// The two ways it goes: every walk step by step, for any candidate; and, for
// a candidate of one suffix-array row, the walks read off the one path up
// the text (false for other candidates). Both append the same candidates in
// the same order.
void filtrateSegmentWithErrorStepwise(TCandidates & candidates, candidate::Candidate_s const & candidate,
                                      seqan::String<seqan::Dna> const & segment);
bool filtrateSegmentWithErrorAlongText(TCandidates & candidates, candidate::Candidate_s const & candidate,
                                       seqan::String<seqan::Dna> const & segment);
// Both searches of a segment from one candidate, with one edit and exactly,
// each appending what filtrateSegmentWithError and filtrateExactSegment
// append; a candidate of one row walks its path once for both.
void filtrateSegmentBothWays(TCandidates & withOneEdit, TCandidates & exact, candidate::Candidate_s const & candidate,
                             seqan::String<seqan::Dna> const & segment);

}  // namespace SegmentErrBrowse
